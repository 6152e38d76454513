/*
 * Runs the pemo-standin binary as a child process and drives it over HTTP with an httplib client.
 * The tests check its startup lines, CORS headers, one-time login codes, admin key gating,
 * programmed, hung, dripping and flooding replies, the request log, reset, and command-line
 * errors. StandinProcess forks and execs the binary. A reader thread collects the child's standard
 * output into a line list guarded by a mutex and condition variable, while standard error goes to
 * a temporary file that is read back after the child stops. The StandinServer fixture starts one
 * process per test with port 0 and an admin key, then builds a keep-alive client on the port
 * parsed from the ready line.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The stand-in program as a child process, its standard output read line
// by line, its standard error kept in a file.
class StandinProcess {
 public:
  explicit StandinProcess(const std::vector<std::string>& args) {
    char err_template[] = "/tmp/pemo-standin-test-XXXXXX";
    // mkstemp replaces the X's with a unique suffix and opens the file, so err_path_ holds the
    // real name that error_text and the destructor use later.
    const int err_fd = mkstemp(err_template);
    err_path_ = err_template;
    int out[2];
    // out[0] is the parent's read end and out[1] the child's write end for the child's standard
    // output.
    EXPECT_EQ(pipe(out), 0);
    // The first argument is the binary path given at build time, followed by the caller's
    // arguments; the char pointers below point into argv_text, which must stay alive until execv.
    std::vector<std::string> argv_text = {PEMO_STANDIN_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    // execv needs the argument array to end with a null pointer.
    argv.push_back(nullptr);
    pid_ = fork();
    // In the child, stdout goes to the pipe and stderr to the temporary file; both original pipe
    // ends are then closed, so the parent sees end-of-file once the child exits.
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err_fd, 2);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      // Reached only if execv fails; _exit skips the forked copy's atexit handlers and stream
      // flushing, and wait_exit then reports status 127.
      _exit(127);
    }
    // The parent must close its copy of the write end, otherwise read never returns 0, the reader
    // thread never ends, and wait_exit's join hangs.
    close(out[1]);
    close(err_fd);
    // Bytes accumulate in pending, and each complete line, without its newline, is appended under
    // mu_ with a notify so that wait_line wakes once per line; a final fragment with no newline is
    // dropped.
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::lock_guard lock(mu_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
      // On end-of-file or a read error, closed_ is set so that wait_line stops waiting instead of
      // running into its timeout.
      close(fd);
      std::lock_guard lock(mu_);
      closed_ = true;
      changed_.notify_all();
    });
  }

  // Stops a still-running child so no process outlives the test; the stderr file is removed in
  // every case.
  ~StandinProcess() {
    if (pid_ > 0) stop();
    std::filesystem::remove(err_path_);
  }

  // The first line that starts with `prefix`; the wait is only a guard
  // against a stand-in that never prints it.
  std::string wait_line(const std::string& prefix) {
    // The predicate rescans every line from the start on each wake, so a line printed before the
    // call is found too; the result is empty if the output closes or 20 seconds pass without a
    // match.
    std::unique_lock lock(mu_);
    std::string found;
    changed_.wait_for(lock, 20s, [&] {
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) {
          found = l;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  int port() {
    // The number after the last colon is the port, so '...127.0.0.1:43210' gives 43210; when the
    // line never comes, the child's stderr is printed and 0 is returned.
    const std::string ready = wait_line("pemo-standin: listening on http://127.0.0.1:");
    EXPECT_FALSE(ready.empty()) << error_text();
    return ready.empty() ? 0 : std::stoi(ready.substr(ready.rfind(':') + 1));
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Sends SIGTERM (unless it has ended already) and gives the exit status.
  int stop() {
    // After a first stop or wait_exit, pid_ is -1, so later calls return the cached status without
    // signalling anything.
    if (pid_ <= 0) return exit_status_;
    kill(pid_, SIGTERM);
    return wait_exit();
  }

  int wait_exit() {
    int status = 0;
    // Reaping the child before joining the reader means the pipe's write end is already closed, so
    // the join cannot block.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    reader_.join();
    // A normal exit gives its code, and death by a signal gives 128 plus the signal number (an
    // unhandled SIGTERM, 15, gives 143), so tests expecting 0 from stop() need the server to
    // handle SIGTERM and exit cleanly.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_status_;
  }

  // Reads the whole stderr file; its content is complete only once the child has exited.
  std::string error_text() const {
    std::ifstream in(err_path_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  // -1 means there is no child to wait for, either because fork failed or because it has already
  // been reaped.
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::string err_path_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Set once the pipe reaches end-of-file; guarded by mu_ like lines_.
  bool closed_ = false;
};

// Must match the --admin-key value the fixture passes to the process.
const httplib::Headers kAdmin = {{"X-Admin-Key", "chiave-test"}};

class StandinServer : public ::testing::Test {
 protected:
  // process_ is declared before client_, so it is built first, and port() blocks until the ready
  // line gives the port the client connects to.
  StandinServer()
      : process_({"--port", "0", "--admin-key", "chiave-test"}), client_("127.0.0.1", process_.port()) {
    // A 10-second read timeout, and keep-alive so that one connection is reused across a test's
    // requests.
    client_.set_read_timeout(10, 0);
    client_.set_keep_alive(true);
  }

  // Fails the test on any reply other than 200, and returns null JSON when no reply came at all.
  nlohmann::json admin_get(const std::string& path) {
    const auto res = client_.Get(path.c_str(), kAdmin);
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }

  // -1 marks a request that got no response, kept apart from any HTTP status.
  int admin_post(const std::string& path, const nlohmann::json& body) {
    const auto res = client_.Post(path.c_str(), kAdmin, body.dump(), "application/json");
    return res ? res->status : -1;
  }

  // Password grant for the demo account the process prints at start; returns the access token, or
  // an empty string on failure.
  std::string login() {
    const auto res =
        client_.Post("/auth/v1/token?grant_type=password",
                     R"({"email":"demo@pemo.local","password":"pemo-demo"})", "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body)["access_token"].get<std::string>() : "";
  }

  StandinProcess process_;
  httplib::Client client_;
};

TEST_F(StandinServer, PrintsTheDemoAccountThenTheReadyLine) {
  // Before any request exactly two lines exist, the demo credentials and then the ready line;
  // port() finds the ready line at once because it rescans existing lines.
  const auto lines = process_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("demo@pemo.local"), std::string::npos);
  EXPECT_NE(lines[0].find("pemo-demo"), std::string::npos);
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(pemo-standin: listening on http://127\.0\.0\.1:[0-9]+)")));
  EXPECT_GT(process_.port(), 0);
}

TEST_F(StandinServer, AnswersCorsPreflightsAndMarksEveryReply) {
  // The preflight must answer 204 with a wildcard origin and allow every header the app sends,
  // checked by substring in one combined header value.
  const auto preflight =
      client_.Options("/auth/v1/verify", {{"Origin", "pemo://app"},
                                          {"Access-Control-Request-Method", "POST"},
                                          {"Access-Control-Request-Headers", "apikey,content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  const std::string allowed = preflight->get_header_value("Access-Control-Allow-Headers");
  for (const char* h : {"authorization", "apikey", "content-type", "prefer", "x-client-info"}) {
    EXPECT_NE(allowed.find(h), std::string::npos) << h;
  }
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  // Connections stay open for many requests.
  EXPECT_NE(preflight->get_header_value("Keep-Alive").find("max=1000000"), std::string::npos);

  // A malformed JSON body and a missing storage object both fail with a status of at least 400,
  // yet still carry the same CORS headers as the preflight.
  for (const auto& res : {client_.Post("/auth/v1/otp", {{"Origin", "pemo://app"}}, "{", "application/json"),
                          client_.Get("/storage/v1/object/public/downloads/desktop/latest.json")}) {
    ASSERT_TRUE(res);
    EXPECT_GE(res->status, 400);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), allowed);
  }
}

TEST_F(StandinServer, PrintsTheLoginCodeForAPersonToType) {
  // The login code is printed on the child's stdout, not returned in the reply; the last six
  // characters of that line are sent to /auth/v1/verify.
  const auto sent =
      client_.Post("/auth/v1/otp", R"({"email":"demo@pemo.local","create_user":false})", "application/json");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  const std::string line = process_.wait_line("pemo-standin: codice per demo@pemo.local: ");
  ASSERT_TRUE(std::regex_match(line, std::regex("pemo-standin: codice per demo@pemo.local: [0-9]{6}")))
      << line;
  const auto verified = client_.Post(
      "/auth/v1/verify",
      nlohmann::json(
          {{"type", "email"}, {"email", "demo@pemo.local"}, {"token", line.substr(line.size() - 6)}})
          .dump(),
      "application/json");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->status, 200);
  EXPECT_TRUE(nlohmann::json::parse(verified->body)["access_token"].is_string());
  // One line per request on standard error, written once the reply is out.
  EXPECT_EQ(process_.stop(), 0);
  // stop() runs first so that the stderr file is complete before it is searched.
  EXPECT_NE(process_.error_text().find("pemo-standin: POST /auth/v1/verify 200\n"), std::string::npos);
}

TEST_F(StandinServer, AdminControlsNeedTheKey) {
  // A missing key and a wrong key both give 403, and only the exact configured key gives 200.
  const auto missing = client_.Get("/admin/requests");
  const auto wrong = client_.Get("/admin/requests", {{"X-Admin-Key", "chiave-sbagliata"}});
  const auto right = client_.Get("/admin/requests", kAdmin);
  ASSERT_TRUE(missing && wrong && right);
  EXPECT_EQ(missing->status, 403);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_EQ(right->status, 200);
  // A program with only a method is refused with 400, and an unknown admin path with the right key
  // gives 404.
  EXPECT_EQ(client_.Post("/admin/program", kAdmin, R"({"method":"GET"})", "application/json")->status, 400);
  EXPECT_EQ(client_.Get("/admin/sconosciuto", kAdmin)->status, 404);
}

TEST_F(StandinServer, ProgrammedRepliesComeBeforeTheService) {
  // The method is matched without regard to case ('post'), and count 2 makes the program answer
  // exactly two requests, after which the normal service stores the sample with 201.
  ASSERT_EQ(admin_post("/admin/program",
                       {{"method", "post"}, {"path", "/functions/v1/state"}, {"count", 2}, {"status", 500}}),
            201);
  const std::string token = login();
  const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string sample =
      R"({"focus_index":0.5,"stress_index":0.5,"exec_paralysis_index":0.5,"captured_at":"2025-01-01T00:00:00.000Z"})";
  EXPECT_EQ(client_.Post("/functions/v1/state", auth, sample, "application/json")->status, 500);
  EXPECT_EQ(client_.Post("/functions/v1/state", auth, sample, "application/json")->status, 500);
  EXPECT_EQ(client_.Post("/functions/v1/state", auth, sample, "application/json")->status, 201);

  // A path with a query matches only that query; bodies are sent as given.
  ASSERT_EQ(admin_post("/admin/program", {{"method", "GET"},
                                          {"path", "/functions/v1/day-report?date=2025-01-01"},
                                          {"status", 200},
                                          {"body", {{"total_samples", 9}, {"lines", {"programmata"}}}}}),
            201);
  ASSERT_EQ(admin_post("/admin/program", {{"method", "POST"},
                                          {"path", "/functions/v1/day-review-answer"},
                                          {"status", 204},
                                          {"raw_body", ""}}),
            201);
  ASSERT_EQ(admin_post("/admin/program", {{"method", "POST"},
                                          {"path", "/rest/v1/rpc/create_channel_link_code"},
                                          {"status", 200},
                                          {"raw_body", "non json"}}),
            201);
  // The same path with a different date query falls through to the service, so the programmed text
  // must not appear.
  EXPECT_EQ(client_.Get("/functions/v1/day-report?date=2025-01-02", auth)->body.find("programmata"),
            std::string::npos);
  const auto report = client_.Get("/functions/v1/day-report?date=2025-01-01", auth);
  // A JSON 'body' is sent with a JSON content type, while 'raw_body' is sent as given, including
  // empty and non-JSON text.
  EXPECT_EQ(nlohmann::json::parse(report->body)["total_samples"], 9);
  EXPECT_EQ(report->get_header_value("Content-Type"), "application/json");
  const auto answer =
      client_.Post("/functions/v1/day-review-answer", auth, R"({"episode_id":"e"})", "application/json");
  EXPECT_EQ(answer->status, 204);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(client_.Post("/rest/v1/rpc/create_channel_link_code", auth, "{}", "application/json")->body,
            "non json");

  // Programs also cover calls that would fail authentication.
  ASSERT_EQ(admin_post("/admin/program",
                       {{"method", "GET"}, {"path", "/functions/v1/learning-state"}, {"status", 404}}),
            201);
  // Without an Authorization header, the program with no count answers once with 404; the next
  // call reaches the service and fails authentication with 401.
  EXPECT_EQ(client_.Get("/functions/v1/learning-state")->status, 404);
  EXPECT_EQ(client_.Get("/functions/v1/learning-state")->status, 401);
}

TEST_F(StandinServer, HungRequestsNeverAnswerAndDoNotHoldUpShutdown) {
  ASSERT_EQ(admin_post("/admin/program",
                       {{"method", "GET"}, {"path", "/functions/v1/learning-state"}, {"hang", true}}),
            201);
  // A separate client keeps the hung connection apart from client_'s keep-alive connection used
  // below.
  httplib::Client waiting("127.0.0.1", process_.port());
  // The read timeout is 0 seconds and 300,000 microseconds, so the hung request ends after 300 ms
  // with a read error instead of a response.
  waiting.set_read_timeout(0, 300'000);
  const auto hung = waiting.Get("/functions/v1/learning-state");
  EXPECT_FALSE(hung);
  EXPECT_EQ(hung.error(), httplib::Error::Read);
  // Other requests are still served meanwhile.
  const auto log = admin_get("/admin/requests");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["path"], "/functions/v1/learning-state");
  // An exit status of 0 shows that shutdown does not wait for the hung connection.
  EXPECT_EQ(process_.stop(), 0);
}

TEST_F(StandinServer, DripAndFloodSendTheHeadThenABodyThatComesSlowlyOrInBulk) {
  const std::string path = "/functions/v1/learning-state";
  ASSERT_EQ(admin_post("/admin/program",
                       {{"method", "GET"}, {"path", path}, {"status", 200}, {"flood_bytes", 3'000'000}}),
            201);
  // flood_bytes N gives a body of exactly N bytes, here 3,000,000.
  const auto flooded = client_.Get(path);
  ASSERT_TRUE(flooded);
  EXPECT_EQ(flooded->status, 200);
  EXPECT_EQ(flooded->body.size(), 3'000'000u);

  ASSERT_EQ(
      admin_post("/admin/program", {{"method", "GET"}, {"path", path}, {"status", 200}, {"drip_ms", 50}}),
      201);
  std::string dripped;
  httplib::Client dripping("127.0.0.1", process_.port());
  // The receiver returning false aborts the download; with drip_ms 50 the body arrives slowly, and
  // the first three bytes collected must be spaces.
  const auto cut = dripping.Get(path, [&](const char* data, std::size_t n) {
    dripped.append(data, n);
    return dripped.size() < 3;  // the client leaves after three bytes
  });
  EXPECT_EQ(dripped, "   ");

  // hang combined with drip_ms, and a drip interval of 0, are both refused with 400.
  EXPECT_EQ(admin_post("/admin/program", {{"method", "GET"}, {"path", path}, {"hang", true}, {"drip_ms", 5}}),
            400);
  EXPECT_EQ(admin_post("/admin/program", {{"method", "GET"}, {"path", path}, {"drip_ms", 0}}), 400);
  // Endless ones end when the stand-in stops.
  ASSERT_EQ(
      admin_post("/admin/program", {{"method", "GET"}, {"path", path}, {"status", 200}, {"flood_bytes", 0}}),
      201);
  // flood_bytes 0 means a body with no end; the client counts at least 10,000,000 bytes, then
  // cancels, and stop() must still return 0.
  std::size_t flood_seen = 0;
  httplib::Client endless("127.0.0.1", process_.port());
  (void)endless.Get(path, [&](const char*, std::size_t n) {
    flood_seen += n;
    return flood_seen < 10'000'000;
  });
  EXPECT_GE(flood_seen, 10'000'000u);
  EXPECT_EQ(process_.stop(), 0);
}

TEST_F(StandinServer, RequestLogKeepsMethodPathHeadersAndBody) {
  // The POST with a query and several headers is the only non-admin request in this test, so it
  // must be the single entry read below.
  client_.Post("/rest/v1/prompt_stats_weekly?on_conflict=iso_week",
               {{"Authorization", "Bearer t"}, {"apikey", "anon"}, {"Prefer", "resolution=merge-duplicates"}},
               "[]", "application/json");
  const auto log = admin_get("/admin/requests");
  // The log holds one entry when it is read, so the GET /admin/requests that reads it is not part
  // of its own reply.
  ASSERT_EQ(log.size(), 1u) << log.dump();
  const auto& entry = log[0];
  EXPECT_EQ(entry["method"], "POST");
  // The logged path keeps its query string; header names are stored in lower case, and the
  // connection's remote address is not among them.
  EXPECT_EQ(entry["path"], "/rest/v1/prompt_stats_weekly?on_conflict=iso_week");
  EXPECT_EQ(entry["headers"]["authorization"], "Bearer t");
  EXPECT_EQ(entry["headers"]["apikey"], "anon");
  EXPECT_EQ(entry["headers"]["prefer"], "resolution=merge-duplicates");
  EXPECT_EQ(entry["headers"]["content-type"], "application/json");
  EXPECT_FALSE(entry["headers"].contains("remote_addr"));
  EXPECT_EQ(entry["body"], "[]");

  // DELETE clears the log with 204, and the following read returns an empty array.
  EXPECT_EQ(client_.Delete("/admin/requests", kAdmin)->status, 204);
  EXPECT_EQ(admin_get("/admin/requests"), nlohmann::json::array());
}

TEST_F(StandinServer, ResetForgetsDataProgramsAndLog) {
  ASSERT_EQ(admin_post("/admin/users", {{"email", "altro@pemo.local"}, {"password", "x"}}), 201);
  ASSERT_EQ(admin_post("/admin/program",
                       {{"method", "GET"}, {"path", "/functions/v1/learning-state"}, {"status", 500}}),
            201);
  ASSERT_EQ(admin_post("/admin/reset", nlohmann::json::object()), 204);
  // After reset the program that answered 500 is gone, so the unauthenticated call gets 401 from
  // the service.
  EXPECT_EQ(client_.Get("/functions/v1/learning-state")->status, 401);
  // Reset cleared the log, which now holds only the GET just above.
  EXPECT_EQ(admin_get("/admin/requests").size(), 1u);
  // The user added through /admin/users no longer exists, so its password grant fails with 400,
  // while the demo account still logs in.
  EXPECT_EQ(client_
                .Post("/auth/v1/token?grant_type=password", R"({"email":"altro@pemo.local","password":"x"})",
                      "application/json")
                ->status,
            400);
  EXPECT_FALSE(login().empty());
}

TEST(StandinProgram, HasNoAdminControlsWithoutAKey) {
  // Without --admin-key, the admin routes answer 404 even when the key header is sent.
  StandinProcess process({"--port", "0"});
  httplib::Client client("127.0.0.1", process.port());
  const auto res = client.Get("/admin/requests", kAdmin);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST(StandinProgram, RefusesABadCommandLine) {
  // An unknown option ends the process with status 2 and a usage line on stderr; no port is ever
  // read, so no client is made.
  StandinProcess process({"--porta", "1"});
  EXPECT_EQ(process.wait_exit(), 2);
  EXPECT_NE(process.error_text().find("uso: pemo-standin --port"), std::string::npos);
}

}  // namespace
