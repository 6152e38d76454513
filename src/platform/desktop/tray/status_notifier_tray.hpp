#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/desktop/tray/status_notifier_hosts.hpp"
#include "platform/desktop/tray/tray.hpp"

namespace pemo {

// The pixels of `icon` as a StatusNotifierItem carries them: 32-bit ARGB in
// network byte order (bytes A, R, G, B per pixel), row by row. Fails when
// the pixel data does not match the size.
Result<std::vector<std::uint8_t>> argb32_pixels(const RgbaIcon& icon);

// The dbusmenu label that shows `text` as it is: a single underscore there
// marks an access key and is not shown, so each one is doubled.
std::string dbusmenu_label(const std::string& text);

// The XDG activation token a tray host handed over (ProvideXdgActivationToken,
// which hosts send just before Activate on a click), kept for the menu choice
// that follows. A token is stale, and dropped, once a newer one came, once a
// menu choice was answered (taken or not), or kLifetime after it came: by
// then the compositor no longer honours it, and a later choice must not pass
// it off as its own. Main thread; `clock` outlives the slot.
class ActivationTokenSlot {
 public:
  static constexpr std::int64_t kLifetimeMs = 60'000;
  explicit ActivationTokenSlot(Clock& clock) : clock_(clock) {}
  void keep(std::string token);
  // The kept token, once; "" when there is none or it is stale.
  std::string take();
  void drop() { token_.clear(); }

 private:
  Clock& clock_;
  std::string token_;
  std::int64_t kept_at_ms_ = 0;  // monotonic
};

// Tray on the freedesktop StatusNotifierItem protocol of our own: the item
// is exported over GDBus on the session bus at /StatusNotifierItem and
// registers with org.kde.StatusNotifierWatcher each time a watcher appears;
// its menu is exported by libdbusmenu-glib at /MenuBar and opens on a click
// with either button: ItemIsMenu, and Activate and SecondaryActivate answer
// NotSupported, on which hosts that do not read ItemIsMenu (Plasma) open the
// menu. IconPixmap and the ToolTip carry every picture given. The tooltip text goes into both Title and
// ToolTip, and a change is announced with NewTitle and NewToolTip. Without a watcher and a host nothing shows
// (there is no XEmbed fallback): icons_shown() follows that. Construct, build and destroy on the main thread;
// the item and menu are served on the default main context.
class StatusNotifierTray final : public TrayFacility {
 public:
  // `clock` (kept; null: the system's) times the hosts' activation tokens.
  explicit StatusNotifierTray(Clock* clock = nullptr);
  ~StatusNotifierTray() override;
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id, const std::string& text,
                                                    bool enabled) override;
  Result<std::shared_ptr<TrayMenuItem>> create_separator() override;
  Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) override;
  // One icon per process: the item's object path is fixed, so a second
  // build fails.
  Result<std::shared_ptr<TrayIcon>> build_icon(const std::string& id, const std::vector<RgbaIcon>& images,
                                               std::shared_ptr<TrayMenu> menu, const std::string& tooltip,
                                               MenuHandler on_menu) override;
  std::shared_ptr<TrayIcon> icon_by_id(const std::string& id) override;
  bool icons_shown() const override { return hosts_->present(); }
  std::string take_activation_token() override { return activation_token_->take(); }

 private:
  SystemClock system_clock_;
  Clock& clock_;
  // Shared with the item, which the host hands the token to.
  std::shared_ptr<ActivationTokenSlot> activation_token_;  // main thread
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TrayIcon>> icons_;
  std::unique_ptr<StatusNotifierHosts> hosts_;
};

}  // namespace pemo
