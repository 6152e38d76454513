#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/result.hpp"

namespace pemo {

// One JSON value already written out, handed to the page as it stands.
// Carries records whose members have a declared order, which
// nlohmann::json would sort.
struct JsonText {
  std::string text;
};

// The channel through which one page call is answered. Exactly one of
// resolve/reject is called, from any thread; the shell carries the answer to
// the page on its main thread. Shared ownership: the request and whichever
// task finishes the call.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve(nlohmann::json value) = 0;
  // As resolve, with the value's text kept byte for byte (member order
  // included); `json.text` must be one valid JSON value.
  virtual void resolve_text(JsonText json) = 0;
  virtual void reject(std::string text) = 0;
};

// One call from the page: name, arguments (a JSON object keyed by the page's
// camelCase names), the calling window's label and whether the caller is the
// program's own page.
struct CommandRequest {
  std::string name;
  nlohmann::json args;
  std::string window_label;
  bool from_own_page = false;
  std::shared_ptr<CommandReply> reply;
};

// Answers whether it handled the request (the shell rejects unhandled ones
// with "Command NAME not found"). Called on the main thread.
using CommandHandler = std::function<bool(CommandRequest)>;

// The desktop web-view application shell as the program uses it.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // The window "main". Main thread only; no-ops when it does not exist.
  virtual bool has_main_window() const = 0;
  virtual Status show_main_window() = 0;
  virtual Status hide_main_window() = 0;
  // Minimises it: it stays in the desktop's task switcher.
  virtual Status iconify_main_window() = 0;
  virtual Status focus_main_window() = 0;
  // Brings the window "main" to the user: shown if hidden, restored if
  // minimised, raised and focused. `activation_token`: the XDG activation
  // token or X11 startup id that came with the user's request (empty when
  // none). Main thread.
  virtual Status present_main_window(const std::string& activation_token) = 0;
  // Has the screen reader say `text` once, as the window's own announcement,
  // without moving the focus (a screen reader that ignores the page's live
  // regions hears it too). Main thread; fails when there is no window.
  virtual Status announce(const std::string& text) = 0;
  // Sends an event with a JSON payload to every listener of the page.
  // Any thread; fails when the page cannot be reached.
  virtual Status emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Ends the event loop; the process exits with `code`. Any thread.
  virtual void exit(int code) = 0;
  // Runs `fn` on the main thread soon. Any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
};

}  // namespace pemo
