// Sway's GET_TREE reply: whatever the compositor sends reads as a list of
// windows or as none, and the window a toplevel is tied to is one of them.
#include "platform/activity/wayland/sway_tree.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"

using pemo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto windows = pemo::parse_sway_tree(text);
  if (!windows) return 0;
  for (const auto& w : *windows) {
    pemo::ToplevelClue clue{w.title, w.app_id.empty() ? w.x11_class : w.app_id, {}, 1};
    for (const auto& container : {std::optional<std::int64_t>(), std::optional<std::int64_t>(w.id)}) {
      clue.container = container;
      const pemo::SwayWindow* found = pemo::sway_window_of(*windows, clue);
      check(found == nullptr || (found >= windows->data() && found < windows->data() + windows->size()),
            "the window found is one of the tree's", w.title);
      if (container) check(found != nullptr, "a container of the tree is found again", w.title);
    }
  }
  return 0;
}
