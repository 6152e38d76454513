/*
 * Writes status text into the tray menu's two rows, each under its own lock, and into the icon's
 * tooltip; rows or icon that are not set are skipped.
 */
#include "state/tray_status.hpp"

namespace pemo {

void set_tray_status(TrayStatus& status, const std::string& band, const std::string& updated) {
  {
    std::lock_guard lock(status.band_mu);
    if (status.band_item) (void)status.band_item->set_text("Stato: " + band);
  }
  {
    std::lock_guard lock(status.updated_mu);
    if (status.updated_item) (void)status.updated_item->set_text(updated);
  }
}

void set_tray_tooltip(TrayFacility& tray, const std::string& text) {
  if (auto icon = tray.icon_by_id(kTrayId)) (void)icon->set_tooltip(text);
}

}  // namespace pemo
