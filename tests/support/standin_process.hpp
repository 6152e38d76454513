/*
 * Starts one pemo-standin process per object and learns its address from the first announcement it
 * prints. The child gets port 0 and the admin key; its standard output goes into a pipe and its
 * standard error to /dev/null. The constructor reads lines until one starts with "pemo-standin:
 * listening on ", and the rest of that line becomes base_url_. call, admin, login and requests
 * then talk HTTP to that URL, and the destructor ends the process.
 */
#pragma once
// One pemo-standin process for one test, on a free loopback port, with its
// test controls ("/admin/") turned on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/curl_http_client.hpp"

extern char** environ;

namespace pemo::testing {

inline constexpr const char* kStandinAdminKey = "pemo-tests-admin";

// A non-empty PEMO_STANDIN wins; otherwise the binary in the build tree is used.
inline std::string standin_path() {
  if (const char* env = std::getenv("PEMO_STANDIN"); env != nullptr && *env != '\0') return env;
  return std::string(PEMO_BINARY_DIR) + "/tools/standin/pemo-standin";
}

class Standin {
 public:
  Standin() {
    int out[2];
    // Both ends are close-on-exec; the child's dup2 onto fd 1 yields a descriptor without that
    // flag, so the child keeps only its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string path = standin_path();
    // Port 0 lets the process pick a free port, which the announcement then reports.
    std::vector<std::string> words = {path, "--port", "0", "--admin-key", kStandinAdminKey};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      ADD_FAILURE() << "cannot start " << path;
      // With pid_ at -1 the destructor does nothing.
      pid_ = -1;
      return;
    }
    FILE* lines = ::fdopen(out[0], "r");
    char* line = nullptr;
    std::size_t cap = 0;
    const std::string ready = "pemo-standin: listening on ";
    while (::getline(&line, &cap, lines) > 0) {
      std::string text(line);
      if (text.rfind(ready, 0) == 0) {
        // Keeps the text after the prefix and trims trailing CR and LF, so a line ending in "\r\n"
        // loses both.
        base_url_ = text.substr(ready.size(), text.find_last_not_of("\r\n") + 1 - ready.size());
        break;
      }
    }
    std::free(line);
    std::fclose(lines);
    // An empty base_url_ means end-of-file came before any announcement.
    if (base_url_.empty()) ADD_FAILURE() << "the stand-in did not start listening";
  }

  ~Standin() {
    // Waits for the child after SIGTERM so that no zombie remains.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  const std::string& base_url() const { return base_url_; }

  // A call to the stand-in outside the program (login, test controls), with
  // no body when `body` is null; the reply's JSON, or a discarded value.
  nlohmann::json call(HttpMethod method, const std::string& path, const nlohmann::json& body = nullptr,
                      bool admin = false) {
    CurlHttpClient client;
    std::vector<HttpHeader> headers = {{"apikey", "anon"}, {"Content-Type", "application/json"}};
    if (admin) headers.push_back({"X-Admin-Key", kStandinAdminKey});
    std::optional<std::string> text;
    if (!body.is_null()) text = body.dump();
    auto r = client.send({method, base_url_ + path, headers, text});
    // Any status of 300 or above, or a transport error, fails the test but still returns.
    EXPECT_TRUE(r && r->status < 300) << path << ": " << (r ? r->body : r.error());
    // Parsed with exceptions off: a body that is not JSON yields a discarded value.
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json admin(HttpMethod method, const std::string& path, const nlohmann::json& body = nullptr) {
    return call(method, path, body, true);
  }

  // The session of a password login: {access_token, refresh_token, ...}.
  nlohmann::json login(const std::string& email, const std::string& password) {
    return call(HttpMethod::Post, "/auth/v1/token?grant_type=password",
                nlohmann::json{{"email", email}, {"password", password}});
  }

  // The request log entries (oldest first) whose method and path (with the
  // query) are the given ones.
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path_prefix) {
    std::vector<nlohmann::json> out;
    // The full log is fetched on each call and then filtered here.
    const nlohmann::json log = admin(HttpMethod::Get, "/admin/requests");
    if (!log.is_array()) return out;
    for (const auto& entry : log) {
      // rfind at position 0 is a prefix test on the path with its query.
      if (entry.value("method", "") == method && entry.value("path", "").rfind(path_prefix, 0) == 0) {
        out.push_back(entry);
      }
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string base_url_;
};

}  // namespace pemo::testing
