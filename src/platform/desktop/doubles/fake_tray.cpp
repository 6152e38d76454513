/*
 * A test double for the tray. It records created items, the menu, icon id, tooltip and images in
 * one shared State guarded by its mutex, and click lets a test call the menu handler. Failures are
 * injected by matching fail_at against "item:<id>", "separator", "menu" or "icon", which makes the
 * matching call return an error before anything is recorded. Items share their Item with State, so
 * text changed through set_text shows in the getters.
 */
#include "platform/desktop/doubles/fake_tray.hpp"

namespace pemo::testing {

struct FakeTray::State {
  std::mutex mu;
  // Every item from create_item, in creation order; separators are never added.
  std::vector<std::shared_ptr<Item>> created;
  // Items of the menu given to the most recent build_icon.
  std::vector<std::shared_ptr<Item>> menu;
  std::optional<std::string> icon_id;
  std::optional<std::string> tooltip;
  std::vector<RgbaIcon> pictures;
  MenuHandler handler;
  std::shared_ptr<TrayIcon> icon;
};

std::shared_ptr<FakeTray::State> FakeTray::make_state() { return std::make_shared<State>(); }

namespace {

class Entry final : public TrayMenuItem {
 public:
  // owner is the State, so the mutex referenced by mu stays alive as long as this entry does.
  Entry(std::shared_ptr<void> owner, std::mutex& mu, std::shared_ptr<FakeTray::Item> item)
      : owner_(std::move(owner)), mu_(mu), item_(std::move(item)) {}
  Status set_text(const std::string& text) override {
    std::lock_guard lock(mu_);
    item_->text = text;
    return ok_status();
  }
  std::shared_ptr<FakeTray::Item> item() const { return item_; }

 private:
  std::shared_ptr<void> owner_;
  std::mutex& mu_;
  std::shared_ptr<FakeTray::Item> item_;
};

class Menu final : public TrayMenu {
 public:
  explicit Menu(std::vector<std::shared_ptr<FakeTray::Item>> items) : items(std::move(items)) {}
  std::vector<std::shared_ptr<FakeTray::Item>> items;
};

// Refers to the State's mutex and tooltip without holding the State.
class Icon final : public TrayIcon {
 public:
  Icon(std::mutex& mu, std::optional<std::string>& tooltip) : mu_(mu), tooltip_(tooltip) {}
  Status set_tooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltip_ = text;
    return ok_status();
  }

 private:
  std::mutex& mu_;
  std::optional<std::string>& tooltip_;
};

}  // namespace

Result<std::shared_ptr<TrayMenuItem>> FakeTray::create_item(const std::string& id, const std::string& text,
                                                            bool enabled) {
  if (fail_at == "item:" + id) return Result<std::shared_ptr<TrayMenuItem>>::error("item " + id + " failed");
  // Shared by created and the returned entry, so a later set_text is visible through created().
  auto item = std::make_shared<Item>(Item{id, text, enabled});
  std::lock_guard lock(state_->mu);
  state_->created.push_back(item);
  return std::shared_ptr<TrayMenuItem>(std::make_shared<Entry>(state_, state_->mu, item));
}

Result<std::shared_ptr<TrayMenuItem>> FakeTray::create_separator() {
  if (fail_at == "separator") return Result<std::shared_ptr<TrayMenuItem>>::error("separator failed");
  // A separator is an empty Item; it can appear in the menu but never in created.
  return std::shared_ptr<TrayMenuItem>(std::make_shared<Entry>(state_, state_->mu, std::make_shared<Item>()));
}

Result<std::shared_ptr<TrayMenu>> FakeTray::create_menu(
    const std::vector<std::shared_ptr<TrayMenuItem>>& items) {
  if (fail_at == "menu") return Result<std::shared_ptr<TrayMenu>>::error("menu failed");
  std::vector<std::shared_ptr<Item>> entries;
  // Every item must come from this fake's create_item or create_separator, since it is cast to
  // Entry.
  for (const auto& i : items) entries.push_back(static_cast<Entry*>(i.get())->item());
  return std::shared_ptr<TrayMenu>(std::make_shared<Menu>(std::move(entries)));
}

Result<std::shared_ptr<TrayIcon>> FakeTray::build_icon(const std::string& id,
                                                       const std::vector<RgbaIcon>& images,
                                                       std::shared_ptr<TrayMenu> menu,
                                                       const std::string& tooltip, MenuHandler on_menu) {
  if (fail_at == "icon") return Result<std::shared_ptr<TrayIcon>>::error("icon failed");
  std::lock_guard lock(state_->mu);
  // The menu must come from create_menu. Each build_icon replaces all icon state and the handler.
  state_->menu = static_cast<Menu*>(menu.get())->items;
  state_->icon_id = id;
  state_->tooltip = tooltip;
  state_->pictures = images;
  state_->handler = std::move(on_menu);
  state_->icon = std::make_shared<Icon>(state_->mu, state_->tooltip);
  return state_->icon;
}

std::shared_ptr<TrayIcon> FakeTray::icon_by_id(const std::string& id) {
  std::lock_guard lock(state_->mu);
  // Null when no icon was built or the id differs.
  return state_->icon_id == id ? state_->icon : nullptr;
}

std::vector<FakeTray::Item> FakeTray::created() const {
  std::lock_guard lock(state_->mu);
  std::vector<Item> out;
  // Copies are returned, so later set_text calls do not change this result.
  for (const auto& i : state_->created) out.push_back(*i);
  return out;
}

std::vector<FakeTray::Item> FakeTray::menu() const {
  std::lock_guard lock(state_->mu);
  std::vector<Item> out;
  for (const auto& i : state_->menu) out.push_back(*i);
  return out;
}

std::optional<std::string> FakeTray::icon_id() const {
  std::lock_guard lock(state_->mu);
  return state_->icon_id;
}

std::optional<std::string> FakeTray::tooltip() const {
  std::lock_guard lock(state_->mu);
  return state_->tooltip;
}

std::size_t FakeTray::icon_bytes() const {
  std::lock_guard lock(state_->mu);
  std::size_t bytes = 0;
  // Example: images with rgba sizes 1024 and 4096 give 5120.
  for (const auto& p : state_->pictures) bytes += p.rgba.size();
  return bytes;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FakeTray::icon_sizes() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& p : state_->pictures) out.emplace_back(p.width, p.height);
  return out;
}

void FakeTray::click(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard lock(state_->mu);
    // The handler is copied and called outside the lock, so it can call back into the fake without
    // deadlocking on the mutex.
    handler = state_->handler;
  }
  if (handler) handler(id);
}

}  // namespace pemo::testing
