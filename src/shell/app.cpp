#include "shell/app.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/wiring.hpp"
#include "manifest/manifest.hpp"
#include "monitor/monitor_context.hpp"
#include "monitor/start_monitoring.hpp"
#include "platform/activity/session_activity_source.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/runtime.hpp"
#include "platform/core/serial_queue.hpp"
#include "platform/core/stack_thread.hpp"
#include "platform/credentials/latched_credential_store.hpp"
#include "platform/credentials/queue_aware_credential_store.hpp"
#include "platform/credentials/secret_credential_store.hpp"
#include "platform/desktop/autostart/xdg_autostart.hpp"
#include "platform/desktop/notifications/dbus_notifier.hpp"
#include "platform/desktop/tray/status_notifier_tray.hpp"
#include "platform/desktop/window/gio_url_opener.hpp"
#include "platform/desktop/window/gtk_desktop.hpp"
#include "platform/desktop/window/page_files.hpp"
#include "platform/http/curl_downloader.hpp"
#include "platform/http/curl_http_client.hpp"
#include "platform/instance/gio_single_instance.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/files.hpp"
#include "platform/system/private_files.hpp"
#include "platform/system/process_control.hpp"
#include "shell/command_line.hpp"
#include "shell/dispatcher.hpp"
#include "shell/dotenv.hpp"
#include "shell/local_commands.hpp"
#include "shell/platform_commands.hpp"
#include "shell/tray.hpp"
#include "shell/updater.hpp"
#include "state/app_state.hpp"
#include "state/config.hpp"

namespace pemo {
namespace {

constexpr std::size_t kManifestStackBytes = 8 * 1024 * 1024;

// Everything start-up wires together; one instance for the life of the
// process (never destroyed: the process ends from inside the event loop).
struct Program {
  SystemClock clock;
  ProcessEnvironment env;
  ThreadPoolRuntime runtime{clock, 4};
  // Local commands run in order off the main thread, behind start-up's
  // step, so the window never waits on a keyring prompt.
  ThreadSerialQueue local_queue;
  GioUrlOpener opener;
  CurlDownloader downloader;
  CurlHttpClientFactory http;
  std::unique_ptr<Updater> updater;
  SecretCredentialStore keyring;
  // The keyring is asked for at most once per run.
  LatchedCredentialStore latched{keyring};
  // While a local command waits on it, the live figures go ahead.
  QueueAwareCredentialStore credentials{latched, local_queue};
  std::unique_ptr<ActivitySource> activity = make_session_activity_source(env);
  std::unique_ptr<WindowTrackingSetup> window_tracking = make_window_tracking_setup(env);
  std::once_flag window_tracking_prepared;
  // How the window comes to the front without a token; none on X11.
  std::unique_ptr<WindowActivation> window_activation = make_window_activation(env, clock, std::cerr);
  AppState state{clock.monotonic_ms()};
  TrayStatus tray_status;
  std::unique_ptr<StatusNotifierTray> tray;
  AppManifest manifest;
  std::unique_ptr<GioSingleInstance> instance;
  std::unique_ptr<GtkDesktop> desktop;
  std::unique_ptr<XdgAutostart> autostart;
  std::unique_ptr<DbusNotifier> notifier;
  // Starts the monitor when its conditions hold; acts at most once per process.
  std::function<void()> start_monitoring = [] {};
  std::unique_ptr<LocalContext> local;
  std::unique_ptr<BackendDeps> backend;
  std::unique_ptr<Dispatcher> dispatcher;
  PlatformServices platform;
};

[[noreturn]] void fault(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

// Ends the process with one line on standard error.
[[noreturn]] void fail(const std::string& text, int code) {
  std::fprintf(stderr, "pemo: %s\n", text.c_str());
  std::fflush(stderr);
  std::exit(code);
}

AppManifest build_manifest_on_stack_thread() {
  std::optional<AppManifest> built;
  auto started = run_on_stack_thread(kManifestStackBytes, [&] {
    auto m = build_app_context(embedded_page_files());
    if (!m) {
      std::fprintf(stderr,
                   "error while running the generated application context: failed during creation: %s\n",
                   m.error().c_str());
      std::fflush(stderr);
      std::_Exit(kManifestFailureExitCode);
    }
    built = std::move(m.value());
  });
  if (!started) fault("unable to create thread with 8MiB stack: " + started.error());
  return std::move(*built);
}

Status setup_app(Program& p) {
  if (p.manifest.default_window_icon.rgba.empty()) fault("the manifest has no default window icon");
  if (auto st = build_tray(*p.tray, tray_icon_pictures(), p.tray_status,
                           [&p](const std::string& id) { handle_tray_menu(id, *p.desktop, *p.tray); });
      !st) {
    return st;
  }
  // Closing "main" hides it behind the tray icon (minimises it where no tray
  // host shows the icon); the program keeps running.
  if (p.desktop->has_main_window()) {
    p.desktop->set_close_handler([&p] { return hide_main_on_close(*p.desktop, *p.tray); });
  }
  queue_start_up(
      p.local_queue, p.env, p.credentials, p.state, [&p] { p.start_monitoring(); }, std::cerr);
  return ok_status();
}

std::filesystem::path user_dir(const char* base, const std::string& identifier, const char* leaf) {
  return std::filesystem::path(base) / identifier / leaf;
}

// The program's own folders under the user's: configuration, backlog, the
// web view's storage and cache.
std::vector<std::filesystem::path> private_folders(const std::string& identifier) {
  const ProcessEnvironment env;
  std::vector<std::filesystem::path> folders;
  if (auto folder = config_folder(env)) folders.push_back(*folder);
  if (auto folder = state_folder(env)) folders.push_back(*folder);
  folders.push_back(std::filesystem::path(g_get_user_data_dir()) / identifier);
  folders.push_back(std::filesystem::path(g_get_user_cache_dir()) / identifier);
  return folders;
}

}  // namespace

void queue_start_up(ThreadSerialQueue& local_queue, const Environment& env, CredentialStore& credentials,
                    AppState& state, std::function<void()> start_monitoring, std::ostream& diagnostics) {
  local_queue.post_barrier([&env, &credentials, &state, &diagnostics] {
    remove_stale_config_temporaries(env);
    migrate_legacy_tokens(env, credentials, diagnostics);
    state.replace_config(load_config(env));
  });
  local_queue.post(std::move(start_monitoring));
}

bool hide_main_on_close(DesktopShell& desktop, const TrayFacility& tray) {
  // Hidden with no icon to show it again, the window would be lost while the
  // process runs on.
  (void)(tray.icons_shown() ? desktop.hide_main_window() : desktop.iconify_main_window());
  return true;
}

void run() {
  // First: the web view's processes inherit it, and write the user's data.
  make_new_files_private();
  load_process_dotenv();
  // Left wider by an earlier version or another umask: the user's alone now.
  narrow_private_folders(private_folders(kAppIdentifier), std::cerr);
  GtkDesktop::prepare_process();
  AppManifest manifest = build_manifest_on_stack_thread();
  // Settled before anything of the program starts: a second process of the
  // session would double every sample of the device.
  auto instance = GioSingleInstance::claim(manifest.identifier, std::cerr);
  if (instance->role() == GioSingleInstance::Role::second) {
    std::fprintf(stderr, "pemo: Pemo è già in esecuzione: mostrata la sua finestra\n");
    std::exit(0);
  }
  // Its line is written: never a second Pemo beside one that cannot be asked.
  if (instance->role() == GioSingleInstance::Role::refused) std::exit(kRefusedStartExitCode);
  GtkDesktop::Options options;
  options.application_id = manifest.identifier;
  options.program_class = manifest.product_name;
  options.name = manifest.product_name;
  if (auto st = GtkDesktop::initialise(options); !st) fail(st.error(), kNoDisplayExitCode);
  auto* p = new Program();  // lives until the process ends
  p->manifest = std::move(manifest);
  p->instance = std::move(instance);
  // Resolved now: after an update replaces the file, /proc/self/exe names the old one.
  const auto exe = executable_path();
  const std::filesystem::path executable = exe ? *exe : std::filesystem::path("/proc/self/exe");
  // An update download that a crash or a kill cut short left its file here.
  if (exe) remove_temporaries(exe->parent_path(), staged_prefix(*exe));
  p->autostart =
      std::make_unique<XdgAutostart>(p->env, p->manifest.identifier, p->manifest.product_name, exe);
  p->local = std::make_unique<LocalContext>(
      LocalContext{p->state, p->tray_status, p->env, p->credentials, p->opener, *p->autostart,
                   [p] { p->start_monitoring(); }, *p->activity, p->clock, std::cerr});
  p->backend = std::make_unique<BackendDeps>(make_backend_deps(p->state, p->env, p->credentials, p->http));
  p->backend->later = [p](std::function<void()> step) { p->runtime.spawn(std::move(step)); };
  p->dispatcher = std::make_unique<Dispatcher>(
      p->runtime, p->local_queue,
      [p](std::string_view name, const nlohmann::json& args) {
        return run_local_command(name, args, *p->local);
      },
      [p](std::string_view name, const nlohmann::json& args, BackendDone done) {
        start_backend_command(name, args, *p->backend, std::move(done));
      });
  p->updater = std::make_unique<Updater>(
      UpdaterSettings{p->manifest.updater_endpoint(), p->manifest.updater_pubkey(), p->manifest.version,
                      updater_target(), exe ? *exe : std::filesystem::path()},
      p->downloader);
  p->notifier =
      std::make_unique<DbusNotifier>(p->manifest.product_name, p->manifest.default_window_icon,
                                     DbusNotifier::kDefaultLimit, p->manifest.identifier, &p->clock);
  p->platform = PlatformServices{&p->manifest, nullptr,    &p->opener,       p->updater.get(),
                                 &p->runtime,  executable, p->notifier.get()};

  options.page_files = p->manifest.page_files;
  options.windows = p->manifest.windows;
  options.window_icon = p->manifest.default_window_icon;
  options.data_dir = user_dir(g_get_user_data_dir(), p->manifest.identifier, "webview");
  options.cache_dir = user_dir(g_get_user_cache_dir(), p->manifest.identifier, "webview");
  p->tray = std::make_unique<StatusNotifierTray>();
  options.opener = &p->opener;
  if (p->window_activation) {
    options.activate_own_window = [p] { p->window_activation->activate_own_window(); };
  }
  auto desktop = GtkDesktop::create(options, [p](CommandRequest request) {
    return route_page_call(std::move(request), p->platform, *p->dispatcher);
  });
  if (!desktop) fault("error while running application: " + desktop.error());
  p->desktop = std::move(desktop.value());
  p->platform.desktop = p->desktop.get();
  // A later start of the session brings the window with the launcher's token.
  p->instance->on_show_requested(
      [p](const std::string& startup_token) { (void)p->desktop->present_main_window(startup_token); });
  // A click on one of Pemo's notifications brings the window, with its card.
  p->notifier->on_activated(
      [p](const std::string& activation_token) { (void)p->desktop->present_main_window(activation_token); });
  p->start_monitoring = [p] {
    start_monitoring(MonitorContext{p->state, *p->tray, *p->desktop, *p->notifier, p->credentials, p->http,
                                    p->runtime, *p->activity, p->env, std::cerr});
    // With consent given, the desktop may be set up to name the foreground window.
    if (p->state.monitoring_started) {
      std::call_once(p->window_tracking_prepared, [p] { p->window_tracking->prepare(std::cerr); });
    }
  };
  const int code = p->desktop->run([p] { return setup_app(*p); });
  std::exit(code);
}

int app_main(int argc, char** argv) {
  if (auto answer = answer_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc))) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->exit_code;
  }
  run();
}

}  // namespace pemo
