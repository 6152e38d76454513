#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/status_notifier_hosts.hpp"
#include "platform/tray.hpp"

namespace pemo {

// Tray on the freedesktop StatusNotifierItem protocol through ayatana
// appindicator (it falls back to an XEmbed icon without a watcher). The menu
// is a GTK menu exported over dbusmenu. The protocol has no tooltip text of
// its own that appindicator can set: the item's Title property carries it,
// which hosts show on hover. Whether a host shows the icon is followed on
// the session bus from construction on (main thread).
class AppIndicatorTray final : public TrayFacility {
 public:
  // `icon_dir` receives the icon picture (appindicator loads icons from files).
  explicit AppIndicatorTray(std::filesystem::path icon_dir);

  Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id, const std::string& text,
                                                    bool enabled) override;
  Result<std::shared_ptr<TrayMenuItem>> create_separator() override;
  Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) override;
  Result<std::shared_ptr<TrayIcon>> build_icon(const std::string& id, const RgbaIcon& image,
                                               std::shared_ptr<TrayMenu> menu, const std::string& tooltip,
                                               MenuHandler on_menu) override;
  std::shared_ptr<TrayIcon> icon_by_id(const std::string& id) override;
  bool icons_shown() const override { return hosts_->present(); }

 private:
  std::filesystem::path icon_dir_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TrayIcon>> icons_;
  std::unique_ptr<StatusNotifierHosts> hosts_;
};

}  // namespace pemo
