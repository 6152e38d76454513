// What WebKitGTK alone costs: a window "Pemo" holding a web view set up as
// the program's (same context and settings), whose small static page asks
// the native side for a reading every 5 seconds, as the page's "Oggi" does,
// and shows it in three bars whose width eases over 0.4 s, as "Oggi"'s do.
// No backend, no sampler, no React. Run by bench/footprint
// (FOOTPRINT_PROGRAM=webview-floor) to tell the web view's own share of the
// program's figures from ours. A close request minimises the window, as the
// program does without a tray host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/desktop/window/gtk_desktop.hpp"
#include "platform/desktop/window/resident_web_view.hpp"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="it"><head><meta charset="utf-8"><style>
body { font-family: sans-serif; background: #f6f6f6; color: #0f0f0f; margin: 2em; }
.track { height: 0.9em; border-radius: 0.5em; background: #78787840; width: 16em; }
.fill { height: 100%; border-radius: 0.5em; background: #396cd8; width: 0; transition: width 0.4s; }
</style></head><body>
<h1>Oggi</h1><p id="v">...</p>
<div class="track"><div class="fill"></div></div><div class="track"><div class="fill"></div></div>
<div class="track"><div class="fill"></div></div>
<script>
const read = () => window.webkit.messageHandlers.floor.postMessage('get_current_indices').then((text) => {
  const v = JSON.parse(text);
  document.getElementById('v').textContent = 'Focus ' + v.focus_index;
  for (const f of document.querySelectorAll('.fill')) f.style.width = v.focus_index + '%';
});
read();
setInterval(read, 5000);
</script></body></html>)";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  static int n = 0;
  n = (n + 7) % 100;
  const std::string text = "{\"focus_index\":" + std::to_string(n) + "}";
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_iconify(GTK_WINDOW(window));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("pemo");
  pemo::GtkDesktop::prepare_process();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "webview-floor: no display\n");
    return 1;
  }
  const std::string data = std::string(g_get_user_data_dir()) + "/webview-floor";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/webview-floor";
  WebKitWebContext* context = pemo::new_resident_web_context(data.c_str(), cache.c_str());
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  pemo::configure_resident_web_view(webkit_web_view_get_settings(view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Pemo");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 800);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "pemo-floor://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
