#pragma once
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/tray.hpp"

namespace pemo {

// Tray on the freedesktop StatusNotifierItem protocol through ayatana
// appindicator (it falls back to an XEmbed icon without a watcher). The menu
// is a GTK menu exported over dbusmenu. The protocol has no tooltip text of
// its own that appindicator can set: the item's Title property carries it,
// which hosts show on hover.
class AppIndicatorTray final : public TrayFacility {
 public:
  // `icon_dir` receives the icon picture (appindicator loads icons from files).
  explicit AppIndicatorTray(std::filesystem::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

  Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id, const std::string& text,
                                                    bool enabled) override;
  Result<std::shared_ptr<TrayMenuItem>> create_separator() override;
  Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) override;
  Result<std::shared_ptr<TrayIcon>> build_icon(const std::string& id, const RgbaIcon& image,
                                               std::shared_ptr<TrayMenu> menu, const std::string& tooltip,
                                               MenuHandler on_menu) override;
  std::shared_ptr<TrayIcon> icon_by_id(const std::string& id) override;

 private:
  std::filesystem::path icon_dir_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TrayIcon>> icons_;
};

}  // namespace pemo
