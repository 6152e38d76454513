#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/icon.hpp"
#include "platform/desktop/window/desktop.hpp"
#include "platform/desktop/window/page_files.hpp"
#include "platform/desktop/window/url_opener.hpp"
#include "platform/desktop/window/window_settings.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace pemo {

// The desktop shell on GTK 3 + WebKitGTK 4.1: the window "main" with the
// page served from the program's own files through the "pemo" URI scheme,
// and the page bridge (script message handler "pemo" with replies; events
// through window.__pemoEmit).
//
// Created and run on the main thread. Only the program's own page may reach
// the bridge, and the web view never navigates away from it: links meant for
// a new window with an http(s), mailto or tel address go to the desktop's
// default handler instead.
class GtkDesktop final : public DesktopShell {
 public:
  struct Options {
    const PageFiles* page_files = nullptr;  // not owned; outlives the shell
    std::vector<WindowSettings> windows;    // in creation order
    RgbaIcon window_icon;                   // none when empty
    std::filesystem::path data_dir;         // web view storage (local storage etc.)
    std::filesystem::path cache_dir;
    UrlOpener* opener = nullptr;  // not owned; may be null
    // How the desktop tells the program's windows apart, so that launchers
    // and docks group them under the desktop entry; GTK's defaults (from the
    // program's file name) when empty. `application_id` is the desktop
    // entry's id (the Wayland app id, the X11 WM_CLASS instance);
    // `program_class` the X11 WM_CLASS class, the entry's StartupWMClass.
    std::string application_id;
    std::string program_class;
    // The program's name as screen readers (AT-SPI) say it; the program
    // name once GTK is initialised. GTK's default when empty.
    std::string name;
    // Asks the desktop, through its own channel, to restore, raise and focus
    // this process's window; returns at once. Called by every present, once
    // the window is shown (after the activation token, when there is one);
    // main thread. Empty where the desktop has no such channel (GTK then
    // asks as usual).
    std::function<void()> activate_own_window;
  };

  // Sets what GTK and WebKit read from the environment at start (values the
  // user set are kept). Call once, before any other thread starts: the
  // environment is not safe to change while another thread reads it.
  static void prepare_process();

  // Names the process after the options' identity and initialises GTK; fails
  // when there is no display. Main thread; again after success, it only
  // names the process.
  static Status initialise(const Options& options);

  // initialise(), then the shell; fails when there is no display.
  static Result<std::unique_ptr<GtkDesktop>> create(Options options, CommandHandler handler);
  ~GtkDesktop() override;

  // Creates the windows marked for creation, runs `setup` once on the main
  // thread (a failure stops the program with "Failed to setup app: TEXT"),
  // then runs the event loop. Returns the exit code given to exit().
  int run(const std::function<Status()>& setup);

  // Called on a close request of "main"; return true to cancel the close.
  void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

  // Runs `show` as the answer to a launch that carried `startup_token` (the
  // launcher's startup id or activation token; may be empty): the window it
  // presents may take the focus, and the launcher learns that the start is
  // over. Main thread.
  void answer_launch(const std::string& startup_token, const std::function<void()>& show);

  bool has_main_window() const override { return window_ != nullptr; }
  Status show_main_window() override;
  Status hide_main_window() override;
  Status iconify_main_window() override;
  Status focus_main_window() override;
  Status present_main_window(const std::string& activation_token) override;
  Status emit(const std::string& event, const nlohmann::json& payload) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> fn) override;

  // The page's address, e.g. "pemo://app/index.html".
  static std::string page_uri(const std::string& page);
  static bool is_own_page(const std::string& uri);

 private:
  GtkDesktop(Options options, CommandHandler handler);
  void create_main_window(const WindowSettings& settings);

  struct Glue;  // GObject callbacks
  Options options_;
  CommandHandler handler_;
  std::function<bool()> close_handler_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace pemo
