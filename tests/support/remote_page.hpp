/*
 * Drives a running program's page through WebKit's remote inspector: the HTTP listing gives the
 * page's WebSocket path, and the WebSocket then carries inspector commands. A RemotePage owns a
 * private GMainContext, pushed as the thread default for the object's whole life, and every wait
 * pumps only that context, so socket callbacks run only inside those waits. on_message turns
 * incoming frames into the page's target id and the awaited reply. connect must succeed before
 * evaluate or call, and call is built on evaluate.
 */
#pragma once
// The page of a running program as its own code sees it: WebKit's remote
// inspector (turned on in the program by WEBKIT_INSPECTOR_HTTP_SERVER),
// spoken to over a WebSocket with libsoup. The test calls the native side
// through the page's own bridge, as the page does.
#include <glib.h>
#include <libsoup/soup.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

namespace pemo::testing {

class RemotePage {
 public:
  static constexpr const char* kPageScheme = "pemo:";

  // `address`: the "HOST:PORT" given to the program's WEBKIT_INSPECTOR_HTTP_SERVER.
  explicit RemotePage(std::string address) : address_(std::move(address)) {
    // A session works on the context that is the thread's default when it is made.
    g_main_context_push_thread_default(context_);
    // Made after the push so that libsoup ties the session to context_ and not to the thread's
    // global default.
    session_ = soup_session_new();
  }
  ~RemotePage() {
    if (socket_ != nullptr) {
      if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      }
      // Removes on_message, which holds a raw `this`, so a frame arriving later cannot reach a
      // destroyed object.
      g_signal_handlers_disconnect_by_data(socket_, this);
      g_object_unref(socket_);
    }
    g_object_unref(session_);
    // GLib pops only the context on top of this thread's stack, so RemotePage objects on one
    // thread must be destroyed in the reverse order of their creation.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  RemotePage(const RemotePage&) = delete;
  RemotePage& operator=(const RemotePage&) = delete;

  // Connects to the program's page once the inspector lists it (within
  // `seconds`); false with `why` when it never does.
  bool connect(int seconds, std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string path;
    // page_path rewrites `why` on each failed try, so a timeout reports the last reason, for
    // example that the inspector listed no page yet.
    while ((path = page_path(why)).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump_for(std::chrono::milliseconds(200));
    }
    SoupMessage* message = soup_message_new("GET", ("ws://" + address_ + path).c_str());
    // The completion callback runs only while context_ is pumped below; it stores the socket or
    // the error text and clears connecting_.
    soup_session_websocket_connect_async(
        session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<RemotePage*>(data);
          GError* error = nullptr;
          self->socket_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
          if (self->socket_ != nullptr) {
            // At once: the page's target is announced as soon as the socket opens.
            soup_websocket_connection_set_max_incoming_payload_size(self->socket_, 0);
            g_signal_connect(self->socket_, "message", G_CALLBACK(on_message), self);
          }
          if (error != nullptr) {
            self->why_ = error->message;
            g_error_free(error);
          }
          self->connecting_ = false;
        },
        this);
    g_object_unref(message);
    // Setting the flag after the async call is safe because the callback cannot fire before the
    // next iteration of context_.
    connecting_ = true;
    pump_until([&] { return !connecting_; }, deadline);
    if (socket_ == nullptr) {
      why = "inspector WebSocket: " + (why_.empty() ? std::string("no answer") : why_);
      return false;
    }
    if (!pump_until([&] { return !target_.empty(); }, deadline)) {
      why = "the inspector named no page target";
      return false;
    }
    // The web view starts blank, then loads the program's page.
    while (evaluate("location.protocol", why) != nlohmann::json(kPageScheme)) {
      if (std::chrono::steady_clock::now() > deadline) {
        why = "the program's page never loaded";
        return false;
      }
      pump_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // The value of `expression` run in the page (JSON; null for undefined),
  // or nullopt with `why`.
  std::optional<nlohmann::json> evaluate(const std::string& expression, std::string& why) {
    // The inner command and its wrapper share one id; on_message matches the reply by the inner
    // id.
    const int id = ++next_id_;
    const nlohmann::json inner = {{"id", id},
                                  {"method", "Runtime.evaluate"},
                                  {"params", {{"expression", expression}, {"returnByValue", true}}}};
    const nlohmann::json outer = {{"id", id},
                                  {"method", "Target.sendMessageToTarget"},
                                  {"params", {{"targetId", target_}, {"message", inner.dump()}}}};
    // Cleared first so that a reply kept from an earlier command cannot be taken as this one's.
    reply_.reset();
    waiting_for_ = id;
    soup_websocket_connection_send_text(socket_, outer.dump().c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops early if the socket closes; the second test then catches a close with no reply.
    if (!pump_until([&] { return reply_.has_value() || closed(); }, deadline) || !reply_) {
      why = "no answer from the inspector";
      return std::nullopt;
    }
    const nlohmann::json& r = *reply_;
    // The inner reply holds {result: {result: {type, value}, wasThrown}}. An undefined value has
    // no "value" field, so the last line yields null.
    const auto& result = r.value("result", nlohmann::json::object());
    if (r.contains("error") || result.value("wasThrown", false)) {
      why = "the script failed: " + r.dump();
      return std::nullopt;
    }
    return result.value("result", nlohmann::json::object()).value("value", nlohmann::json());
  }

  // The reply of the page's command `cmd` through its bridge (the reply's
  // JSON text, parsed), or nullopt with `why` (the native side's error text).
  std::optional<nlohmann::json> call(const std::string& cmd, std::string& why) {
    // Each call gets its own numbered slot, so a late answer from an earlier call cannot be read
    // as this one's.
    const std::string slot = "globalThis.__pemoTestCall" + std::to_string(++calls_);
    // The expression clears the slot, posts to the bridge, and its promise fills the slot with
    // {reply} or {error}. The comma operator makes the expression itself evaluate to 0, so
    // evaluate returns at once and does not wait on the promise.
    const std::string start = "(" + slot + " = null, window.webkit.messageHandlers.pemo.postMessage({cmd: " +
                              nlohmann::json(cmd).dump() + ", args: {}}).then(r => { " + slot +
                              " = {reply: r}; }, e => { " + slot + " = {error: String(e)}; }), 0)";
    if (!evaluate(start, why)) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto value = evaluate(slot, why);
      if (!value) return std::nullopt;
      // The slot stays null until the promise settles; only a settled one is an object.
      if (value->is_object()) {
        if (value->contains("error")) {
          why = (*value)["error"].get<std::string>();
          return std::nullopt;
        }
        // Parsed with exceptions off, so reply text that is not JSON comes back as a discarded
        // value, not a throw.
        return nlohmann::json::parse((*value)["reply"].get<std::string>(), nullptr, false);
      }
      pump_for(std::chrono::milliseconds(20));
    }
    why = "no reply to " + cmd;
    return std::nullopt;
  }

 private:
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
    auto* self = static_cast<RemotePage*>(data);
    // Only text frames carry inspector JSON; binary frames are ignored.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const auto m = nlohmann::json::parse(text, text + size, nullptr, false);
    if (!m.is_object()) return;
    const std::string method = m.value("method", "");
    // Keeps only the first announced target, so targets created later do not redirect evaluate.
    if (method == "Target.targetCreated" && self->target_.empty()) {
      self->target_ = m["params"]["targetInfo"].value("targetId", "");
    } else if (method == "Target.dispatchMessageFromTarget") {
      auto inner = nlohmann::json::parse(m["params"].value("message", ""), nullptr, false);
      // Answers whose id is not the awaited one are dropped.
      if (inner.is_object() && inner.value("id", -1) == self->waiting_for_) self->reply_ = std::move(inner);
    }
  }

  bool closed() const {
    return socket_ == nullptr || soup_websocket_connection_get_state(socket_) != SOUP_WEBSOCKET_STATE_OPEN;
  }

  // The WebSocket path of the first inspectable page, or empty.
  std::string page_path(std::string& why) {
    SoupMessage* message = soup_message_new("GET", ("http://" + address_ + "/").c_str());
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session_, message, nullptr, &error);
    g_object_unref(message);
    if (body == nullptr) {
      why = std::string("inspector: ") + error->message;
      g_error_free(error);
      return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    const std::string listing(data, size);
    g_bytes_unref(body);
    std::smatch found;
    // The first path of the form /socket/N/N/WebPage in the listing is taken.
    if (!std::regex_search(listing, found, std::regex(R"(/socket/\d+/\d+/WebPage)"))) {
      why = "the inspector lists no page yet";
      return {};
    }
    return found.str();
  }

  template <typename Done>
  bool pump_until(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Blocks in iterations of context_ until a one-shot timer fires, dispatching WebSocket and
  // session callbacks meanwhile. The timer has already removed itself, so destroy and unref only
  // release this function's reference.
  void pump_for(std::chrono::milliseconds span) {
    bool fired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(span.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired, nullptr);
    g_source_attach(timer, context_);
    while (!fired) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  std::string address_;
  // Created at member initialisation, so it exists before the constructor body pushes it.
  GMainContext* context_ = g_main_context_new();
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* socket_ = nullptr;
  bool connecting_ = false;
  std::string why_;
  std::string target_;
  int next_id_ = 0;
  int waiting_for_ = -1;
  int calls_ = 0;
  std::optional<nlohmann::json> reply_;
};

}  // namespace pemo::testing
