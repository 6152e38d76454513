#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/desktop/icon.hpp"

namespace pemo {

// One entry of the tray menu (an item or a separator). Main thread only,
// except set_text.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  // Any thread (carried to the main thread); fails at once on a separator.
  virtual Status set_text(const std::string& text) = 0;
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
};

// The icon in the notification area.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Hover text. Any thread (carried to the main thread).
  virtual Status set_tooltip(const std::string& text) = 0;
};

// The desktop's tray facility. Creation happens on the main thread; menu
// events reach `on_menu` on the main thread with the chosen item's id.
// Handles are shared: the shell keeps them for the life of the process.
class TrayFacility {
 public:
  using MenuHandler = std::function<void(const std::string& id)>;
  virtual ~TrayFacility() = default;
  virtual Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id, const std::string& text,
                                                            bool enabled) = 0;
  virtual Result<std::shared_ptr<TrayMenuItem>> create_separator() = 0;
  // The menu shows `items` from top to bottom.
  virtual Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) = 0;
  // `images`: the same picture at several sizes, for the host to pick the
  // one that fits its panel and scale; at least one.
  virtual Result<std::shared_ptr<TrayIcon>> build_icon(const std::string& id,
                                                       const std::vector<RgbaIcon>& images,
                                                       std::shared_ptr<TrayMenu> menu,
                                                       const std::string& tooltip, MenuHandler on_menu) = 0;
  // The icon built with `id`, or null. Any thread.
  virtual std::shared_ptr<TrayIcon> icon_by_id(const std::string& id) = 0;
  // Whether the desktop has a host that shows tray icons right now; it
  // follows the desktop while the program runs. Any thread.
  virtual bool icons_shown() const = 0;
  // The activation token the tray host handed over for the click being
  // answered (XDG activation token), taken once: a second call gives "".
  // Empty when the host gave none. Main thread.
  virtual std::string take_activation_token() = 0;
};

}  // namespace pemo
