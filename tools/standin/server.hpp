#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "standin/backend.hpp"
#include "standin/call.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// The stand-in's HTTP side: listens on 127.0.0.1 only, answers CORS,
// keeps the request log, applies programmed replies and hangs, guards the
// "/admin/" controls with the admin key and hands the rest to the Backend.
namespace pemo::standin {

struct ServerOptions {
  int port = 0;                          // 0: any free port
  std::optional<std::string> admin_key;  // none: no "/admin/" at all
};

class Server {
 public:
  // `backend` must outlive the server. `err` gets one line per request.
  Server(Backend& backend, ServerOptions options, Backend::Line err);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and starts listening; the port, or an error text.
  Result<int> bind();
  // Answers requests until stop(); call once, after bind(), on its own thread.
  void run();
  // Ends run(), releasing hung requests first. Any thread; idempotent.
  void stop();

 private:
  // The next N calls of one endpoint get this reply, or no reply at all.
  struct Program {
    std::string method;
    std::string path;  // with a "?": matched against path and query
    int remaining = 1;
    int status = 500;
    std::string body;
    std::string content_type;
    bool hang = false;
    // Faults of the body: after the head, one byte every `drip_ms`
    // milliseconds without end; or `flood_bytes` bytes as fast as the
    // client reads (0: without end).
    int drip_ms = 0;
    std::optional<std::uint64_t> flood_bytes;
  };

  void serve(const httplib::Request& req, httplib::Response& res);
  // `streamed` gets the program whose body is a drip or a flood.
  Reply answer(const Call& call, std::optional<Program>& streamed);
  void stream(const Program& program, httplib::Response& res);
  Reply admin(const Call& call);
  Reply add_program(const Call& call);
  std::optional<Program> take_program(const Call& call);
  void remember(const Call& call);
  Reply hang();

  Backend& backend_;
  ServerOptions options_;
  Backend::Line err_;
  std::unique_ptr<httplib::Server> http_;

  std::mutex mu_;  // guards everything below
  std::condition_variable released_;
  bool stopping_ = false;
  bool running_ = false;
  std::vector<Program> programs_;
  std::deque<nlohmann::json> log_;
};

}  // namespace pemo::standin
