#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/tray/tray.hpp"

namespace pemo::testing {

// Tray double: keeps the items, menu order, icon and tooltip it was given,
// can fail at a chosen step, and can play a menu click. Thread-safe.
class FakeTray final : public TrayFacility {
 public:
  struct Item {
    std::string id;  // empty for the separator
    std::string text;
    bool enabled = true;
    bool operator==(const Item&) const = default;
  };

  Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id, const std::string& text,
                                                    bool enabled) override;
  Result<std::shared_ptr<TrayMenuItem>> create_separator() override;
  Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& items) override;
  Result<std::shared_ptr<TrayIcon>> build_icon(const std::string& id, const std::vector<RgbaIcon>& images,
                                               std::shared_ptr<TrayMenu> menu, const std::string& tooltip,
                                               MenuHandler on_menu) override;
  std::shared_ptr<TrayIcon> icon_by_id(const std::string& id) override;
  bool icons_shown() const override { return shows_icons.load(); }
  std::string take_activation_token() override { return std::exchange(activation_token, {}); }
  // What the next take_activation_token() gives.
  std::string activation_token;

  // Items in creation order and in menu order, with their current texts.
  std::vector<Item> created() const;
  std::vector<Item> menu() const;
  std::optional<std::string> icon_id() const;
  std::optional<std::string> tooltip() const;
  // The bytes of all the icon's pictures together, and their sizes (width x height) in order.
  std::size_t icon_bytes() const;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> icon_sizes() const;
  void click(const std::string& id);

  // "item:<id>", "separator", "menu" or "icon": that step fails.
  std::string fail_at;
  // What icons_shown() answers.
  std::atomic<bool> shows_icons{true};

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace pemo::testing
