#include "platform/desktop/window/gtk_desktop.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
// Xlib's macro would hide the project's type.
#undef Status
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/window/accessibility_key_filter.hpp"
#include "platform/desktop/window/resident_web_view.hpp"

namespace pemo {
namespace {

constexpr const char* kScheme = "pemo";
constexpr const char* kOrigin = "pemo://app";
constexpr const char* kHandlerName = "pemo";

const char* mime_for(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// Answers one page call. The WebKit objects are only touched on the main
// thread; resolve/reject may come from any thread.
class WebKitReply final : public CommandReply {
 public:
  WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitReply() override {
    auto* reply = reply_;
    auto* context = context_;
    on_main_thread([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void resolve(nlohmann::json value) override { resolve_text(JsonText{value.dump()}); }
  void resolve_text(JsonText json) override {
    auto* reply = webkit_script_message_reply_ref(reply_);
    auto* context = JSC_CONTEXT(g_object_ref(context_));
    // Sent as a string that the page parses: WebKit's transport of a reply
    // object does not keep the order of its members.
    on_main_thread([reply, context, text = std::move(json.text)] {
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void reject(std::string text) override {
    auto* reply = webkit_script_message_reply_ref(reply_);
    on_main_thread([reply, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Why GTK found no display, in the words of the variables it reads.
std::string display_failure() {
  std::string named;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = g_getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    named += std::string(named.empty() ? "" : ", ") + variable + "=" + value;
  }
  if (named.empty()) return "impossibile aprire il display: né WAYLAND_DISPLAY né DISPLAY sono impostate";
  return "impossibile aprire il display (" + named + ")";
}

// How long the announcement object stays showing: long enough for a screen
// reader to read it from the event, short enough not to linger in a review
// of the window.
constexpr unsigned kAnnouncementSeconds = 10;
// ATK_LIVE_POLITE of ATK 2.50's AtkLive, which older headers lack.
constexpr gint kAtkLivePolite = 1;

// Focuses the page's first (or last) element that Tab reaches. In document
// order: the page gives no element a positive tab index.
constexpr const char* kFocusEndScript = R"JS(((forward) => {
  const tabbable = 'a[href], button:not(:disabled), input:not(:disabled):not([type="hidden"]), ' +
    'select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
  const stops = Array.from(document.querySelectorAll(tabbable)).filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && el.getClientRects().length > 0);
  const el = forward ? stops[0] : stops[stops.length - 1];
  if (el) el.focus();
}))JS";

bool is_external_url(std::string_view uri) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (uri.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

struct GtkDesktop::Glue {
  static void serve_page(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    std::string path = webkit_uri_scheme_request_get_path(request);
    const std::string host = [&] {
      const gchar* uri = webkit_uri_scheme_request_get_uri(request);
      GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
      std::string h = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
      if (parsed) g_uri_unref(parsed);
      return h;
    }();
    if (path.empty() || path == "/") path = "/index.html";
    const PageFiles& files = *self->options_.page_files;
    const auto it = host == "app" ? files.find(path) : files.end();
    if (it == files.end()) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(it->second.data, static_cast<gssize>(it->second.size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(it->second.size));
    webkit_uri_scheme_response_set_content_type(response, mime_for(path));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    const gchar* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    CommandRequest request;
    request.window_label = "main";
    request.from_own_page = uri != nullptr && is_own_page(uri);
    request.reply = std::make_shared<WebKitReply>(reply, jsc_value_get_context(value));
    if (!request.from_own_page) {
      request.reply->reject("bridge riservato alla pagina di Pemo");
      return TRUE;
    }
    gchar* text = jsc_value_to_json(value, 0);
    nlohmann::json message = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      request.reply->reject("messaggio non valido");
      return TRUE;
    }
    request.name = message["cmd"].get<std::string>();
    request.args =
        message.contains("args") && message["args"].is_object() ? message["args"] : nlohmann::json::object();
    const std::string name = request.name;
    auto reply_channel = request.reply;
    if (!self->handler_(std::move(request))) reply_channel->reject("Command " + name + " not found");
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links the user opens in a new window leave for the default handler.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        webkit_navigation_action_is_user_gesture(action) && is_external_url(uri) &&
        self->options_.opener != nullptr) {
      if (auto st = self->options_.opener->open_url(uri); !st) {
        std::fprintf(stderr, "pemo: apertura link fallita: %s\n", st.error().c_str());
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // GTK names a Wayland window after the program name: it gets the
  // application id here instead, each time its toplevel is made.
  static void on_map(GtkWidget* widget, gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    GdkWindow* window = gtk_widget_get_window(widget);
    const std::string& id = self->options_.application_id;
    if (window != nullptr && GDK_IS_WAYLAND_WINDOW(window) && !id.empty()) {
      gdk_wayland_window_set_application_id(window, id.c_str());
    }
  }

  // WebKitGTK (GTK 3) gives the focus back to the window when Tab leaves the
  // page's last element (Shift+Tab its first), and the window would make
  // itself a Tab stop outside the page. The chain wraps inside the page
  // instead: its first element after the last, its last before the first.
  static gboolean on_window_focus(GtkWidget* window, GtkDirectionType direction, gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    if (!tab || self->view_ == nullptr ||
        gtk_window_get_focus(GTK_WINDOW(window)) != GTK_WIDGET(self->view_)) {
      return FALSE;
    }
    const std::string script =
        std::string(kFocusEndScript) + "(" + (direction == GTK_DIR_TAB_FORWARD ? "true" : "false") + ");";
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return TRUE;
  }

  static gboolean hide_announcer(gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    self->announcer_timer_ = 0;
    if (self->announcer_ != nullptr) gtk_widget_hide(self->announcer_);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkDesktop*>(self_ptr);
    return self->close_handler_ && self->close_handler_() ? TRUE : FALSE;
  }
};

GtkDesktop::GtkDesktop(Options options, CommandHandler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

GtkDesktop::~GtkDesktop() {
  if (announcer_timer_ != 0) g_source_remove(announcer_timer_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void GtkDesktop::prepare_process() {
  // Nothing here draws with GL: the window is plain GTK and its page is never
  // composited (see configure_resident_web_view). Without these, GDK and
  // WebKit's UI process each still set up a GL context at start, with
  // Mesa's software renderer its threads and buffers, for nothing.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

Status GtkDesktop::initialise(const Options& options) {
  // The display takes the application id as the program's X11 identity
  // while it opens; AT-SPI then reads the program name each time it names
  // the application. The window keeps the id (create_main_window).
  if (!options.application_id.empty()) g_set_prgname(options.application_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Status::error(display_failure());
  filter_repeated_accessibility_keys();
  // After initialisation: GTK derives the class from the program name there.
  if (!options.program_class.empty()) gdk_set_program_class(options.program_class.c_str());
  if (!options.name.empty()) g_set_prgname(options.name.c_str());
  return ok_status();
}

Result<std::unique_ptr<GtkDesktop>> GtkDesktop::create(Options options, CommandHandler handler) {
  if (auto st = initialise(options); !st) return Result<std::unique_ptr<GtkDesktop>>::error(st.error());
  return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(options), std::move(handler)));
}

std::string GtkDesktop::page_uri(const std::string& page) { return std::string(kOrigin) + "/" + page; }

bool GtkDesktop::is_own_page(const std::string& uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri.compare(0, prefix.size(), prefix) == 0;
}

void GtkDesktop::create_main_window(const WindowSettings& s) {
  WebKitWebContext* context = new_resident_web_context(options_.data_dir.c_str(), options_.cache_dir.c_str());
  webkit_web_context_register_uri_scheme(context, kScheme, &Glue::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::pemo", G_CALLBACK(&Glue::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, s.javascript_disabled ? FALSE : TRUE);
  configure_resident_web_view(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Glue::on_decide_policy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!options_.application_id.empty()) {
    // The X11 instance stays the application id while the program name is
    // the spoken one. GTK 3 has no other way to set it apart.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(
        GTK_WINDOW(window_), options_.application_id.c_str(),
        options_.program_class.empty() ? gdk_get_program_class() : options_.program_class.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  g_signal_connect(window_, "map", G_CALLBACK(&Glue::on_map), this);
  gtk_window_set_title(GTK_WINDOW(window_), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(s.width), static_cast<gint>(s.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), s.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), s.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window_), s.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window_), s.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), s.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), s.focusable);
  if (s.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  const RgbaIcon& icon = options_.window_icon;
  if (!icon.rgba.empty()) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Glue::on_delete), this);
  g_signal_connect(window_, "focus", G_CALLBACK(&Glue::on_window_focus), this);
  gtk_container_add(GTK_CONTAINER(window_), build_content());
  webkit_web_view_load_uri(view_, page_uri(s.url).c_str());
  if (s.visible) {
    gtk_widget_show_all(window_);
    if (s.focus) gtk_window_present(GTK_WINDOW(window_));
  } else {
    gtk_widget_show(gtk_widget_get_parent(GTK_WIDGET(view_)));
    gtk_widget_show(GTK_WIDGET(view_));
  }
}

GtkWidget* GtkDesktop::build_content() {
  // The page fills the window; over it lies the announcement object: a
  // notification, unseen and letting every click through, that becomes
  // showing with each announced line (screen readers read a notification
  // that appears; not every one hears the page's live regions).
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  announcer_ = gtk_label_new(nullptr);
  gtk_widget_set_no_show_all(announcer_, TRUE);
  gtk_widget_set_opacity(announcer_, 0.0);
  gtk_widget_set_halign(announcer_, GTK_ALIGN_START);
  gtk_widget_set_valign(announcer_, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), announcer_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), announcer_, TRUE);
  atk_object_set_role(gtk_widget_get_accessible(announcer_), ATK_ROLE_NOTIFICATION);
  // A layout box: no name, not a stop; screen readers look through it.
  atk_object_set_role(gtk_widget_get_accessible(overlay), ATK_ROLE_PANEL);
  return overlay;
}

Status GtkDesktop::announce(const std::string& text) {
  if (window_ == nullptr || announcer_ == nullptr) return Status::error("finestra main assente");
  if (text.empty()) return Status::error("annuncio vuoto");
  AtkObject* window = gtk_widget_get_accessible(window_);
  if (g_signal_lookup("notification", G_OBJECT_TYPE(window)) != 0) {
    // ATK 2.50 and later: the window's own announcement, which AT-SPI
    // carries as object:announcement.
    g_signal_emit_by_name(window, "notification", text.c_str(), kAtkLivePolite);
    return ok_status();
  }
  // Older ATK has no announcement that screen readers of its time hear:
  // the notification object becomes showing with the line as its name.
  if (announcer_timer_ != 0) g_source_remove(announcer_timer_);
  gtk_widget_hide(announcer_);
  atk_object_set_name(gtk_widget_get_accessible(announcer_), text.c_str());
  gtk_widget_show(announcer_);
  announcer_timer_ = g_timeout_add_seconds(kAnnouncementSeconds, &Glue::hide_announcer, this);
  return ok_status();
}

int GtkDesktop::run(const std::function<Status()>& setup) {
  for (const auto& settings : options_.windows) {
    if (settings.create && settings.label == "main") create_main_window(settings);
  }
  if (auto st = setup(); !st) {
    std::fprintf(stderr, "Failed to setup app: %s\n", st.error().c_str());
    std::exit(101);
  }
  gtk_main();
  return exit_code_;
}

void GtkDesktop::answer_launch(const std::string& startup_token, const std::function<void()>& show) {
  GdkDisplay* display = gdk_display_get_default();
  if (startup_token.empty() || display == nullptr) {
    show();
    return;
  }
  // The token's time (X11) or the token itself (Wayland) lets the window
  // manager give the window the focus the user asked for by launching.
  if (GDK_IS_X11_DISPLAY(display))
    gdk_x11_display_set_startup_notification_id(display, startup_token.c_str());
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, startup_token.c_str());
  }
  show();
  gdk_display_notify_startup_complete(display, startup_token.c_str());
}

Status GtkDesktop::show_main_window() {
  if (window_ == nullptr) return Status::error("finestra main assente");
  gtk_widget_show(window_);
  return ok_status();
}

Status GtkDesktop::hide_main_window() {
  if (window_ == nullptr) return Status::error("finestra main assente");
  gtk_widget_hide(window_);
  return ok_status();
}

Status GtkDesktop::iconify_main_window() {
  if (window_ == nullptr) return Status::error("finestra main assente");
  gtk_window_iconify(GTK_WINDOW(window_));
  return ok_status();
}

Status GtkDesktop::focus_main_window() {
  if (window_ == nullptr) return Status::error("finestra main assente");
  gtk_window_present(GTK_WINDOW(window_));
  return ok_status();
}

Status GtkDesktop::present_main_window(const std::string& activation_token) {
  if (window_ == nullptr) return Status::error("finestra main assente");
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  if (!activation_token.empty()) {
    answer_launch(activation_token, [window] {
      gtk_widget_show(GTK_WIDGET(window));
      gtk_window_present(window);
    });
    // Some desktops only mark the window as urgent for a token (sway), or
    // drop one meant for a window not yet mapped: their channel follows.
    if (options_.activate_own_window) options_.activate_own_window();
    return ok_status();
  }
  gtk_widget_show(window_);
  GdkWindow* shown = gtk_widget_get_window(window_);
  const bool x11 = shown != nullptr && GDK_IS_X11_WINDOW(shown);
  if (x11) {
    // _NET_ACTIVE_WINDOW with the server's time of now: a request of this
    // moment, which the window manager's focus-stealing rule lets through.
    gtk_window_present_with_time(window, gdk_x11_get_server_time(shown));
  }
  if (options_.activate_own_window) {
    // On Wayland without a token, GTK's own request would only mark the
    // window as wanting attention ("Pemo is ready").
    options_.activate_own_window();
  } else if (!x11) {
    gtk_window_present(window);
  }
  return ok_status();
}

Status GtkDesktop::emit(const std::string& event, const nlohmann::json& payload) {
  const std::string script =
      "window.__pemoEmit && window.__pemoEmit(" + nlohmann::json(event).dump() + ", " + payload.dump() + ");";
  on_main_thread([this, script] {
    if (view_ != nullptr) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  });
  return ok_status();
}

void GtkDesktop::exit(int code) {
  on_main_thread([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkDesktop::post_to_main(std::function<void()> fn) { on_main_thread(std::move(fn)); }

}  // namespace pemo
