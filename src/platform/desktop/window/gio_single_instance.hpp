#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

typedef struct _GApplication GApplication;

namespace pemo {

// One running program per desktop session, through GApplication: the first
// start owns the application id on the session bus for the life of its
// process; a later start asks that one to show its window, then ends.
// Needs no display. Main thread only.
class GioSingleInstance {
 public:
  enum class Role {
    first,   // this process runs the program
    second,  // the running one was asked to show its window; this one ends
  };

  // Call before the program starts anything of its own (display, window,
  // tray, monitor). Without a session bus the role is first with no guard;
  // so it is when the bus refuses the name, with one line on `diagnostics`.
  // As second, the request has been written to the bus when this returns,
  // with this start's startup token (XDG_ACTIVATION_TOKEN, else
  // DESKTOP_STARTUP_ID; read here, before GTK takes them) so that the
  // running one may take the focus.
  static std::unique_ptr<GioSingleInstance> claim(const std::string& application_id,
                                                  std::ostream& diagnostics);
  ~GioSingleInstance();
  GioSingleInstance(const GioSingleInstance&) = delete;
  GioSingleInstance& operator=(const GioSingleInstance&) = delete;

  Role role() const { return role_; }

  // What a later start (or the desktop activating the application) asks
  // for. Runs on the main thread, from its event loop, with the asking
  // start's startup token (empty when it had none). Replaces the previous.
  using ShowRequested = std::function<void(const std::string& startup_token)>;
  void on_show_requested(ShowRequested fn) { show_requested_ = std::move(fn); }

 private:
  GioSingleInstance() = default;
  struct Glue;
  GApplication* app_ = nullptr;
  Role role_ = Role::first;
  ShowRequested show_requested_;
};

}  // namespace pemo
