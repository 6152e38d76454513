#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace pemo {

// A window of sway's tree (IPC GET_TREE), as far as the activity source reads it.
struct SwayWindow {
  std::int64_t id = 0;  // sway's container id: the same for the window's whole life
  std::string title;
  std::string app_id;     // native windows
  std::string x11_class;  // XWayland windows
  std::uint32_t pid = 0;
  // The container's place in layout (root) coordinates, in pixels.
  double x = 0, y = 0, width = 0, height = 0;
  bool focused = false;

  // Whether the toplevel list's app_id `app` names this window (XWayland
  // windows are listed under their class there).
  bool answers_to(const std::string& app) const { return app_id == app || x11_class == app; }
};

// The windows (nodes with a pid) of a GET_TREE reply, in tree order; none when
// the text is not a JSON tree.
std::optional<std::vector<SwayWindow>> parse_sway_tree(std::string_view json);

// One GET_TREE request over sway's IPC socket `socket_path` (a few ms, at most
// a second per read or write); none when sway does not answer.
std::optional<std::vector<SwayWindow>> read_sway_windows(const std::string& socket_path);

// One request of type `type` over sway's IPC socket, with its payload; the
// reply's body, none when sway does not answer (at most a second per read
// or write). Any thread.
std::optional<std::string> sway_ipc(const std::string& socket_path, std::uint32_t type,
                                    std::string_view payload);

// Whether every command of a RUN_COMMAND reply succeeded (a command whose
// criteria match no window fails); none when the text is no such reply.
std::optional<bool> parse_sway_command_reply(std::string_view json);

// Asks sway to focus the window of process `pid` (criteria `[pid=N]`): true
// once asked, false when sway has no window of that process (yet), an error
// when sway cannot be asked. Blocking, a few ms; any thread.
Result<bool> sway_focus_process(const std::string& socket_path, std::uint32_t pid);

// The Wayland toplevel that the compositor reports as active, and what is
// known of its sway container.
struct ToplevelClue {
  std::string title, app_id;
  std::optional<std::int64_t> container;  // found by an earlier read
  std::size_t listed_with_app_id = 0;     // toplevels listed with the same app_id, this one included
};

// Which of `windows` is the toplevel. Titles cannot tie the two for good (a
// terminal or a browser retitles itself between the compositor's two answers),
// so a container, once found, is followed by its id; a container is found when
// the focused window has the toplevel's app_id and title, or when it is the only
// window of that app_id on both sides. A known container gives way to the
// focused window only when that one carries the toplevel's title and the known
// one does not (two windows of one program that had the same title). None
// when the reply does not tell.
const SwayWindow* sway_window_of(const std::vector<SwayWindow>& windows, const ToplevelClue& toplevel);

}  // namespace pemo
