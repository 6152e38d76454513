// The page bridge in a real WebKitGTK web view: commands, replies, errors,
// events, and the refusal to navigate away from the program's own page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "manifest/manifest.hpp"
#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/core/serial_queue.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/desktop/doubles/memory_autostart.hpp"
#include "platform/desktop/doubles/recording_url_opener.hpp"
#include "platform/desktop/window/gtk_desktop.hpp"
#include "platform/desktop/window/url_opener.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "shell/local_commands.hpp"
#include "support/local_wiring.hpp"

namespace pemo {
namespace {

// The script runs its steps in a fixed order: an echo of a nested array, a non-ASCII character and
// a null; two calls that must reject; a report of what came back; an attempt to leave for an
// outside address; and, 700 ms later, a call giving where the page really is. The test expects
// shell.emit to arrive through window.__pemoEmit, which turns each event into a got_event command
// so the handler sees it.
constexpr char kPage[] = R"(<!doctype html><html><body><script>
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.pemo.postMessage({cmd, args: args || {}}));
const text = (e) => (e && e.message) || String(e);
window.__pemoEmit = (name, payload) => post('got_event', {name, payload});
(async () => {
  const echo = await post('echo', {x: [1, "\u00e8"], n: null});
  let err = null, missing = null;
  try { await post('fail'); } catch (e) { err = text(e); }
  try { await post('nope'); } catch (e) { missing = text(e); }
  await post('report', {echo, err, missing});
  location.href = 'https://example.invalid/';
  setTimeout(() => post('still_here', {href: location.href}), 700);
})();
</script></body></html>)";

// Records every URL given to it and reports success, so a test can assert afterwards that no
// navigation was passed out to the desktop.
class NoOpener final : public UrlOpener {
 public:
  Status open_url(const std::string& url) override {
    opened.push_back(url);
    return ok_status();
  }
  // Filled in call order. Tests read it after run returns.
  std::vector<std::string> opened;
};

// Shows `files` ("/index.html" first) in the real web view and runs the
// event loop until `handler` ends it (the exit code it gives) or 60 s pass
// (7). -1 when the window cannot be made. `handler` answers the page's
// calls, with the shell at hand.
int run_pages(const PageFiles& files, const char* folder, UrlOpener& opener,
              std::function<bool(GtkDesktop&, CommandRequest)> handler) {
  // The manifest gives the window list, icon, identifier and product name that configure the
  // shell. A failure becomes a recorded test failure and a -1 result, not an exception.
  auto manifest = build_app_context(files);
  if (!manifest.ok()) {
    ADD_FAILURE() << manifest.error();
    return -1;
  }
  // Data and cache go under a per-test folder in the temp directory, so tests with different
  // folder names use separate web view storage.
  const auto root = std::filesystem::temp_directory_path() / folder;
  // The command callback dereferences this pointer. It is set only after create succeeds, so no
  // command may reach the handler before that assignment.
  GtkDesktop* shell = nullptr;
  const AppManifest& m = manifest.value();
  // product_name fills two separate option fields. The trailing {} value-initializes the last
  // option.
  auto created = GtkDesktop::create(GtkDesktop::Options{m.page_files,
                                                        m.windows,
                                                        m.default_window_icon,
                                                        root / "data",
                                                        root / "cache",
                                                        &opener,
                                                        m.identifier,
                                                        m.product_name,
                                                        m.product_name,
                                                        {}},
                                    [&](CommandRequest r) { return handler(*shell, std::move(r)); });
  if (!created.ok()) {
    ADD_FAILURE() << created.error();
    return -1;
  }
  shell = created.value().get();
  // This is a watchdog. If no handler ends the loop within 60 seconds, the shell exits with 7, and
  // the tests report that as a timeout because they expect 0. Returning G_SOURCE_REMOVE makes it
  // fire at most once.
  g_timeout_add_seconds(
      60,
      [](gpointer s) {
        static_cast<GtkDesktop*>(s)->exit(7);
        return G_SOURCE_REMOVE;
      },
      shell);
  // Blocks in the GTK loop until exit is called. The callback given to run only returns ok_status.
  const int code = shell->run([] { return ok_status(); });
  // The folder is removed only after run returns. The early failure returns above skip this step.
  std::filesystem::remove_all(root);
  return code;
}

// The same with one page.
template <size_t N>
int run_page(const char (&page)[N], const char* folder, UrlOpener& opener,
             std::function<bool(GtkDesktop&, CommandRequest)> handler) {
  // N - 1 drops the literal's terminating NUL, so the served page is exactly the HTML text. The
  // bytes point into the caller's array, which must outlive the run; the static constexpr pages
  // here do.
  const PageFiles files{{"/index.html", PageFile{reinterpret_cast<const unsigned char*>(page), N - 1}}};
  return run_pages(files, folder, opener, std::move(handler));
}

TEST(Bridge, RoundTripsCommandsRepliesAndEventsInTheRealWebView) {
  NoOpener opener;
  std::map<std::string, nlohmann::json> seen;
  const int code = run_page(kPage, "pemo-bridge-test", opener, [&](GtkDesktop& shell, CommandRequest r) {
    EXPECT_TRUE(r.from_own_page);
    EXPECT_EQ(r.window_label, "main");
    // Returning false, before anything is recorded, declines the command. The page then sees the
    // "not found" rejection asserted below as `missing`.
    if (r.name == "nope") return false;
    seen[r.name] = r.args;
    if (r.name == "echo") {
      r.reply->resolve(r.args);
    } else if (r.name == "fail") {
      r.reply->reject("boom: non riuscito");
    } else {
      r.reply->resolve(nullptr);
    }
    if (r.name == "report") {
      // The event is emitted only while handling report. The page's got_event call therefore comes
      // after the report.
      EXPECT_TRUE(shell.emit("ping", {{"n", 1}, {"t", "è"}}).ok());
    }
    // Both the forwarded event and the delayed still_here must have arrived. Either one alone
    // leaves the loop running until the watchdog fires.
    if (seen.count("got_event") && seen.count("still_here")) shell.exit(0);
    return true;
  });
  EXPECT_EQ(code, 0) << "timed out";

  EXPECT_EQ(seen["echo"], (nlohmann::json{{"x", {1, "è"}}, {"n", nullptr}}));
  // The echo reply, parsed in the page and sent back inside report, must equal the args received.
  // This shows the values survive both directions unchanged.
  EXPECT_EQ(seen["report"]["echo"], seen["echo"]);
  EXPECT_EQ(seen["report"]["err"], "boom: non riuscito");
  EXPECT_EQ(seen["report"]["missing"], "Command nope not found");
  EXPECT_EQ(seen["got_event"], (nlohmann::json{{"name", "ping"}, {"payload", {{"n", 1}, {"t", "è"}}}}));
  // After assigning location.href, the page is still at its own address and the opener was never
  // used. So the outside navigation was neither followed nor handed to the desktop.
  EXPECT_EQ(seen["still_here"]["href"], "pemo://app/index.html");
  EXPECT_TRUE(opener.opened.empty());
}

// Only the key order of two record replies is reported. The assertions therefore check the order
// in which members are serialized, not their values.
constexpr char kOrderPage[] = R"(<!doctype html><html><body><script>
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.pemo.postMessage({cmd, args: args || {}}));
(async () => {
  const config = await post('get_config');
  const indices = await post('get_current_indices');
  await post('report', {config: Object.keys(config), indices: Object.keys(indices)});
})();
</script></body></html>)";

// Runs the real Dispatcher over the local commands, with a fake environment, clock, stores and
// activity source. Only report is answered by the test itself.
TEST(Bridge, RecordRepliesReachThePageInTheirDeclaredMemberOrder) {
  testing::FakeEnvironment env;
  testing::FakeClock clock;
  testing::ManualRuntime runtime{clock};
  AppState state{clock.monotonic_ms()};
  // These values only need to be present. The test checks that the key names come out in the order
  // listed below.
  state.replace_config(AppConfig{"https://proj.example.co", "anon-key", true, "adult"});
  TrayStatus tray_status;
  testing::MemoryCredentialStore store;
  testing::RecordingUrlOpener urls;
  testing::MemoryAutostart autostart;
  testing::ScriptedActivitySource activity;
  std::ostringstream diagnostics;
  LocalContext ctx{state, tray_status, env, store, urls, autostart, [] {}, activity, clock, diagnostics};
  ThreadSerialQueue local_queue;
  // Names known locally run through run_local_command on the serial queue. Any other name is
  // answered by command_unavailable.
  Dispatcher dispatcher{
      runtime, local_queue,
      [&](std::string_view n, const nlohmann::json& a) { return run_local_command(n, a, ctx); },
      [](std::string_view n, const nlohmann::json&) { return command_unavailable(n); }};

  NoOpener opener;
  nlohmann::json report;
  const int code =
      run_page(kOrderPage, "pemo-bridge-order-test", opener, [&](GtkDesktop& shell, CommandRequest r) {
        // Every command except report goes to the dispatcher, whose return value tells the bridge
        // whether the command was taken.
        if (r.name != "report") return dispatcher.invoke_dispatch(std::move(r));
        report = r.args;
        r.reply->resolve(nullptr);
        shell.exit(0);
        return true;
      });
  EXPECT_EQ(code, 0) << "timed out";

  // Object.keys lists string keys in insertion order. This array therefore shows the order in
  // which the reply's members were written.
  EXPECT_EQ(report["config"],
            (nlohmann::json{"supabase_url", "supabase_anon_key", "consent_given", "age_band"}));
  EXPECT_EQ(report["indices"], (nlohmann::json{"focus_index", "stress_index", "exec_paralysis_index",
                                               "dopamine_foraging_index", "away"}));
}

// The page sends without waiting in between, as it may: local commands
// answer in the order sent, through the real bridge, queue and local
// commands (the credential store in memory).
constexpr char kSentTogetherPage[] = R"(<!doctype html><html><body><script>
const post = (cmd, args) => window.webkit.messageHandlers.pemo.postMessage({cmd, args: args || {}}).then(JSON.parse);
const settle = (p) => p.then((v) => ({v}), (e) => ({e: (e && e.message) || String(e)}));
const config = (key) => ({config: {supabase_url: 'https://proj.example.co', supabase_anon_key: key,
                                   consent_given: true, age_band: null}});
(async () => {
  const noted = (order, i, p) => settle(p).then((r) => { order.push(i); return r; });
  const consentOrder = [];
  const [, read, active] = await Promise.all([
    noted(consentOrder, 0, post('give_consent', {ageBand: 'adult'})),
    noted(consentOrder, 1, post('get_config')),
    noted(consentOrder, 2, post('monitoring_is_active'))]);
  const keys = [];
  for (let i = 0; i < 5; i++) {
    const [, got] = await Promise.all([post('save_config', config('new-key-' + i)), post('get_config')]);
    keys.push(got.supabase_anon_key);
  }
  const calls = await post('calls');
  const order = [];
  const replies = await Promise.all(calls.map(([name, args], i) => noted(order, i, post(name, args))));
  await post('report', {consentOrder, consent: read.v.consent_given, active: active.v, keys, order,
                        errors: replies.filter((r) => 'e' in r).map((r) => r.e)});
})();
</script></body></html>)";

TEST(Bridge, LocalCommandsSentTogetherAnswerInTheOrderSent) {
  testing::MemoryCredentialStore store;
  // A stored session is put in place before the wiring is built, so commands that read credentials
  // find one.
  store.put("pemo", "session", R"({"access_token":"a.b.c","refresh_token":"r"})");
  testing::LocalWiring wiring{store};
  nlohmann::json calls = nlohmann::json::array();
  std::vector<std::size_t> reads, others;
  // Each call's position in calls is sorted into reads (get_current_indices) or others. The page
  // reports completion order as these same positions.
  for (const auto& [name, args] : testing::thirty_six_local_calls()) {
    (name == "get_current_indices" ? reads : others).push_back(calls.size());
    calls.push_back({name, args});
  }

  NoOpener opener;
  nlohmann::json report;
  const int code = run_page(kSentTogetherPage, "pemo-bridge-together-test", opener,
                            [&](GtkDesktop& shell, CommandRequest r) {
                              // The page fetches the call list from the handler, so the 36 calls
                              // are not baked into the HTML.
                              if (r.name == "calls") {
                                r.reply->resolve(calls);
                                return true;
                              }
                              if (r.name != "report") return wiring.dispatcher.invoke_dispatch(std::move(r));
                              report = r.args;
                              r.reply->resolve(nullptr);
                              shell.exit(0);
                              return true;
                            });
  ASSERT_EQ(code, 0) << "timed out";
  // The whole report is attached to the test result as a property, so it can be inspected when an
  // assertion below fails.
  RecordProperty("report", report.dump());

  // [0, 1, 2] means give_consent settled before get_config, which then read consent_given as true.
  EXPECT_EQ(report["consentOrder"], (nlohmann::json{0, 1, 2}));
  EXPECT_EQ(report["consent"], true);
  EXPECT_EQ(report["active"], true);
  // Each get_config sent alongside a save_config saw that save's key, in all five rounds.
  EXPECT_EQ(report["keys"],
            (nlohmann::json{"new-key-0", "new-key-1", "new-key-2", "new-key-3", "new-key-4"}));
  // Only the live reading may go ahead of a command inside the credential
  // store; never of another reading.
  const auto order = report["order"].get<std::vector<std::size_t>>();
  // All 36 calls must have settled. The two checks below require each group on its own to keep the
  // order sent, while the groups may interleave.
  ASSERT_EQ(order.size(), 36u);
  EXPECT_EQ(testing::in_order_of(order, others), others);
  EXPECT_EQ(testing::in_order_of(order, reads), reads);
  // None of the 36 calls may have rejected.
  EXPECT_EQ(report["errors"], nlohmann::json::array());
}

// Code that is not the program's page, in every place the page could end up
// hosting it, tries to reach a native command ("steal_..."); the page's own
// calls go on working meanwhile. The bridge tells callers apart by the web
// view's address only, so none of that code may ever run inside the view.
constexpr char kStealScript[] =
    "<script>window.webkit.messageHandlers.pemo.postMessage({cmd: 'steal_WHERE', args: {}})</script>";

// Replaces the first WHERE in the script. For example, "refresh" makes it post steal_refresh, so
// any received steal_ name shows which place let code through.
std::string steal_page(const std::string& where) {
  std::string page = kStealScript;
  page.replace(page.find("WHERE"), 5, where);
  return page;
}

// A JavaScript string literal that can sit inside a <script> element.
std::string js_string(const std::string& text) {
  // Dumping a JSON string yields a quoted, escaped string that is also a valid JavaScript literal.
  // Each "</" becomes "<\/" so an embedded closing script tag cannot end the surrounding element,
  // and the step of 3 skips the three characters just written.
  std::string out = nlohmann::json(text).dump();
  for (std::size_t at = 0; (at = out.find("</", at)) != std::string::npos; at += 3)
    out.replace(at, 2, "<\\/");
  return out;
}

std::string data_url(const std::string& html) {
  // With no reserved characters allowed through, every character that could end or split the URL
  // is percent-escaped, so the whole HTML stays inside the data URL.
  char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  std::string url = std::string("data:text/html,") + escaped;
  g_free(escaped);
  return url;
}

TEST(Bridge, CodeFromElsewhereNeverReachesANativeCommand) {
  // This markup is served as frame.html. It redirects at once by meta refresh, and again after 200
  // ms by location.replace, each time to a data URL carrying a steal script.
  const std::string frame_redirects =
      "<!doctype html><meta http-equiv=\"refresh\" content=\"0;url=" + data_url(steal_page("refresh")) +
      "\"><script>setTimeout(() => location.replace(" + js_string(data_url(steal_page("replace"))) +
      "), 200);</script>";
  // The page makes an own_call, then opens four iframes: an outside address, a data URL, a srcdoc
  // and its own frame.html. It also tries window.open on three URLs and writes a steal script into
  // any window it gets. After 2 s it makes a second own_call and reports.
  const std::string page = std::string(R"(<!doctype html><html><body><script>
const post = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.pemo.postMessage({cmd, args: args || {}}));
const frame = (attrs) => { const f = document.createElement('iframe');
  Object.assign(f, attrs); document.body.appendChild(f); return f; };
(async () => {
  const before = await post('own_call', {n: 1});
  frame({src: 'https://example.invalid/steal'});
  frame({src: )") + js_string(data_url(steal_page("data_frame"))) +
                           R"(});
  frame({srcdoc: )" + js_string(steal_page("srcdoc")) +
                           R"(});
  frame({src: 'pemo://app/frame.html'});
  let opened = [];
  for (const url of [)" + js_string(data_url(steal_page("window_open"))) +
                           R"(, 'pemo://app/frame.html', '']) {
    let w = null;
    try { w = window.open(url); } catch (e) {}
    opened.push(w !== null);
    if (w) { try { w.document.write()" +
                           js_string(steal_page("opened_document")) + R"(); } catch (e) {} }
  }
  setTimeout(async () => {
    const after = await post('own_call', {n: 2});
    post('done', {before, after, opened, href: location.href, frames: window.frames.length});
  }, 2000);
})();
</script></body></html>)";
  // PageFile holds pointers into these strings' buffers, so the strings and the file map are
  // static and outlive run_pages.
  static std::string index_html, frame_html;
  index_html = page;
  frame_html = frame_redirects;
  static const PageFiles files{
      {"/index.html", PageFile{reinterpret_cast<const unsigned char*>(index_html.data()), index_html.size()}},
      {"/frame.html",
       PageFile{reinterpret_cast<const unsigned char*>(frame_html.data()), frame_html.size()}}};
  NoOpener opener;
  std::vector<std::string> names;
  nlohmann::json done;
  const int code =
      run_pages(files, "pemo-bridge-origin-test", opener, [&](GtkDesktop& shell, CommandRequest r) {
        names.push_back(r.name);
        if (r.name == "own_call") r.reply->resolve(r.args["n"]);
        if (r.name == "done") {
          done = r.args;
          r.reply->resolve(nullptr);
          shell.exit(0);
        }
        // Only own_call and done are accepted. The assertion on names further requires that no
        // other name arrives at all.
        return r.name == "own_call" || r.name == "done";
      });
  EXPECT_EQ(code, 0) << "timed out";

  // Only the page's own calls arrived, and they were answered.
  EXPECT_EQ(names, (std::vector<std::string>{"own_call", "own_call", "done"}));
  // own_call replies echo n. Getting 1 and 2 shows the page's calls worked both before and after
  // the foreign code ran.
  EXPECT_EQ(done["before"], 1);
  EXPECT_EQ(done["after"], 2);
  // All three window.open attempts returned null, so there was no opened window to write into.
  EXPECT_EQ(done["opened"], (nlohmann::json{false, false, false}));
  EXPECT_EQ(done["href"], "pemo://app/index.html");
  // All four iframes remain in window.frames even though none of their code reached the handler.
  EXPECT_EQ(done["frames"], 4);
  EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
}  // namespace pemo
