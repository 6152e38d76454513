#pragma once
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

typedef struct _GApplication GApplication;

namespace pemo {

// One running program per desktop session, through GApplication and the
// session bus: the first start owns the application id on the bus for the
// life of its process; a later start asks that one to show its window, then
// ends. Needs no display. Main thread only.
class GioSingleInstance {
 public:
  enum class Role {
    first,    // this process runs the program
    second,   // the running one showed its window; this one ends
    refused,  // another process holds the id but did not answer in time, or
              // the bus could not settle who runs; this one ends with a failure
  };

  // How long a later start waits, in all, for the bus and the running one.
  static constexpr std::chrono::milliseconds kAnswerLimit{4000};

  // Call before the program starts anything of its own (display, window,
  // tray, monitor). Once connected to the bus, blocks for at most
  // `answer_limit` of real time. Without a session bus the role is first
  // with no guard and nothing written. As refused, one line has been
  // written on `diagnostics` ("pemo: Pemo è già in esecuzione ma non
  // risponde" when the running one kept silent). As second, the running one
  // has answered the request, which carried this start's startup token
  // (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; read here, before GTK
  // takes them) so that it may take the focus. The object holds the
  // application (and, as first, the name) until it is destroyed.
  static std::unique_ptr<GioSingleInstance> claim(const std::string& application_id,
                                                  std::ostream& diagnostics,
                                                  std::chrono::milliseconds answer_limit = kAnswerLimit);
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
  bool owns_name_ = false;
  Role role_ = Role::first;
  ShowRequested show_requested_;
};

}  // namespace pemo
