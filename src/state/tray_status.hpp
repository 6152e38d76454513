#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop/tray/tray.hpp"

namespace pemo {

inline constexpr const char* kTrayId = "pemo-tray";
inline constexpr const char* kTooltipInactive = "Pemo \u2014 monitoraggio non attivo";
inline constexpr const char* kTooltipActive = "Pemo \u2014 monitoraggio attivo";

// The two status rows of the tray menu, each behind its own lock; set once
// by setup, written by set_tray_status. Owned by start-up.
struct TrayStatus {
  std::mutex band_mu;
  std::shared_ptr<TrayMenuItem> band_item;
  std::mutex updated_mu;
  std::shared_ptr<TrayMenuItem> updated_item;
};

// Sets the rows to "Stato: " + band and to updated, exactly as given.
void set_tray_status(TrayStatus& status, const std::string& band, const std::string& updated);

// Writes the icon's tooltip; a missing icon or a failure is ignored. Any thread.
void set_tray_tooltip(TrayFacility& tray, const std::string& text);

}  // namespace pemo
