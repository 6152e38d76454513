#include "standin/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "standin/crypto.hpp"

namespace pemo::standin {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kWorkers = 64;  // hung requests and idle keep-alive connections each hold one
constexpr std::size_t kKeepAliveMax = 1'000'000;
// Request bodies above 64 MiB are refused by the library.
constexpr std::size_t kMaxBody = 64u << 20;
// The request log keeps the newest 10,000 entries, dropping the oldest one as each new call
// arrives.
constexpr std::size_t kMaxLogEntries = 10'000;
constexpr const char* kAllowHeaders = "authorization, apikey, content-type, prefer, x-client-info";
constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";

Call to_call(const httplib::Request& req) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : req.headers) {
    // The server library files the peer's addresses among the headers.
    const std::string key = ascii_lower(name);
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
    headers.emplace_back(name, value);
  }
  // The query comes from the target itself: the library also files form
  // bodies among its parameters.
  return make_call(req.method, req.target, headers, req.body);
}

Reply admin_error(int status, const std::string& message) { return json_reply(status, {{"error", message}}); }

}  // namespace

Server::Server(Backend& backend, ServerOptions options, Backend::Line err)
    : backend_(backend),
      options_(std::move(options)),
      err_(std::move(err)),
      http_(std::make_unique<httplib::Server>()) {
  // Without these every request waits ~40 ms (Nagle and delayed ACK) and
  // connections are closed every few requests.
  http_->set_tcp_nodelay(true);
  http_->set_keep_alive_max_count(kKeepAliveMax);
  http_->set_payload_max_length(kMaxBody);
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  // One catch-all route per method sends everything to serve(), so all routing happens in answer()
  // and not in the library's route table.
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);
  http_->Options(".*", handler);
  http_->set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        // Thrown values that are not std::exception keep this generic text.
        std::string what = "errore sconosciuto";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        err_("pemo-standin: errore interno su " + req.method + " " + req.path + ": " + what);
        res.status = 500;
        // Answers 500 with a JSON object, whatever the failing call would have returned.
        res.set_content(to_text({{"error", "errore interno dello stand-in"}}), "application/json");
      });
  // Logged just before the reply goes out (not after, as the library's
  // logger does), so a client that has its reply can count on the line.
  http_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    err_("pemo-standin: " + req.method + " " + req.target + " " + std::to_string(res.status));
  });
}

// Through stop(), the destructor also wakes requests held in hang() or waiting between drips.
Server::~Server() { stop(); }

Result<int> Server::bind() {
  // Port 0 asks for any free port, and the port actually bound is returned so the caller can
  // announce it.
  const int port = options_.port == 0 ? http_->bind_to_any_port(kHost)
                                      : (http_->bind_to_port(kHost, options_.port) ? options_.port : -1);
  if (port < 0)
    return Result<int>::error("porta " + std::to_string(options_.port) + " non disponibile su " + kHost);
  return port;
}

void Server::run() {
  {
    std::lock_guard lock(mu_);
    // A stop() that came before run() is remembered in stopping_, so run() returns at once instead
    // of listening until the next signal.
    if (stopping_) return;
    running_ = true;
  }
  // Blocks until http_->stop(); running_ is then cleared so that a later stop() does not wait for
  // a loop that has ended.
  http_->listen_after_bind();
  std::lock_guard lock(mu_);
  running_ = false;
}

void Server::stop() {
  bool listening = false;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    listening = running_;
  }
  // Wakes every request held in hang() or between drips, whether or not the server is listening.
  released_.notify_all();
  if (!listening) return;
  // run() may be between its flag and the accept loop for a moment.
  while (!http_->is_running()) {
    {
      std::lock_guard lock(mu_);
      // If run() has returned there is nothing to stop; otherwise this keeps yielding until the
      // accept loop reports that it is running, so the stop call does not come before the loop
      // starts.
      if (!running_) return;
    }
    std::this_thread::yield();
  }
  http_->stop();
}

void Server::serve(const httplib::Request& req, httplib::Response& res) {
  const Call call = to_call(req);
  std::optional<Program> streamed;
  const Reply reply = answer(call, streamed);
  // The CORS headers go on every reply, admin and scripted ones included.
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Headers", kAllowHeaders);
  res.set_header("Access-Control-Allow-Methods", kAllowMethods);
  res.status = reply.status;
  if (streamed) return stream(*streamed, res);
  // A reply with neither body nor type is sent with no content; a body without a type goes out as
  // application/octet-stream.
  if (!reply.body.empty() || !reply.content_type.empty()) {
    res.set_content(reply.body, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
  }
}

void Server::stream(const Program& program, httplib::Response& res) {
  // One shared 64 KiB block of spaces feeds both flood forms.
  static const std::string kSpaces(64 * 1024, ' ');
  const std::string type = program.content_type.empty() ? "application/json" : program.content_type;
  if (program.drip_ms > 0) {
    const auto pause = std::chrono::milliseconds(program.drip_ms);
    res.set_chunked_content_provider(type, [this, pause](std::size_t, httplib::DataSink& sink) {
      {
        std::unique_lock lock(mu_);
        // wait_for returns true once stopping_ is set, which ends the response; otherwise it times
        // out after the pause and one space is written, so drip_ms 500 sends one byte every half
        // second.
        if (released_.wait_for(lock, pause, [this] { return stopping_; })) return false;
      }
      return sink.write(" ", 1);
    });
    return;
  }
  // stream() runs only when drip_ms is set or flood_bytes is present, and add_program lets just
  // one of them be set, so the flood count exists here.
  const std::uint64_t total = *program.flood_bytes;
  // flood_bytes 0 means an endless chunked stream of 64 KiB blocks, until stop() or a failed
  // write.
  if (total == 0) {
    res.set_chunked_content_provider(type, [this](std::size_t, httplib::DataSink& sink) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
      }
      return sink.write(kSpaces.data(), kSpaces.size());
    });
    return;
  }
  // A positive total is sent with that exact length; each call writes at most the length the
  // library asks for, in blocks of up to 64 KiB.
  res.set_content_provider(total, type, [this](std::size_t, std::size_t length, httplib::DataSink& sink) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
    }
    return sink.write(kSpaces.data(), std::min(length, kSpaces.size()));
  });
}

Reply Server::answer(const Call& call, std::optional<Program>& streamed) {
  // Admin calls are neither logged nor matched against programs, so controlling the server leaves
  // the recorded traffic as it was.
  if (call.path == "/admin" || call.path.starts_with("/admin/")) {
    // Without a configured key the admin paths answer 404; a missing or wrong X-Admin-Key answers
    // 403.
    if (!options_.admin_key) return admin_error(404, "amministrazione non attiva (avvio senza --admin-key)");
    if (!equal_constant_time(call.header("x-admin-key"), *options_.admin_key)) {
      return admin_error(403, "X-Admin-Key mancante o errata");
    }
    return admin(call);
  }
  // Every non-admin call is logged before it is answered, including calls that a program then
  // holds or fails.
  remember(call);
  if (auto program = take_program(call)) {
    // A hang program blocks this worker until stop(), then answers 503.
    if (program->hang) return hang();
    if (program->drip_ms > 0 || program->flood_bytes) {
      streamed = program;
      // Only the status and type are set here; serve() sees streamed set and hands the body over
      // to stream().
      return Reply{program->status, "", program->content_type};
    }
    return Reply{program->status, program->body, program->content_type};
  }
  // Programs are matched before this point, so a program can also script OPTIONS replies.
  if (call.method == "OPTIONS") {
    Reply preflight = empty_reply(204);
    return preflight;
  }
  return backend_.handle(call);
}

void Server::remember(const Call& call) {
  nlohmann::json headers = nlohmann::json::object();
  // Repeated header names keep only the last value in the logged object.
  for (const auto& [name, value] : call.headers) headers[name] = value;
  std::lock_guard lock(mu_);
  log_.push_back({{"method", call.method}, {"path", call.target}, {"headers", headers}, {"body", call.body}});
  if (log_.size() > kMaxLogEntries) log_.pop_front();
}

std::optional<Server::Program> Server::take_program(const Call& call) {
  std::lock_guard lock(mu_);
  for (auto it = programs_.begin(); it != programs_.end(); ++it) {
    // A program path holding '?' must equal the full target; without one it matches the path
    // alone, so "/x" also catches "/x?a=1".
    const bool with_query = it->path.find('?') != std::string::npos;
    if (it->method != call.method || it->path != (with_query ? call.target : call.path)) continue;
    // The first match in registration order wins; a copy is returned so the entry can be
    // decremented and erased when its count reaches zero.
    Program taken = *it;
    if (--it->remaining <= 0) programs_.erase(it);
    return taken;
  }
  return std::nullopt;
}

Reply Server::hang() {
  std::unique_lock lock(mu_);
  released_.wait(lock, [this] { return stopping_; });
  return empty_reply(503);
}

Reply Server::admin(const Call& call) {
  const std::string& p = call.path;
  const std::string& m = call.method;
  if (p == "/admin/program" && m == "POST") return add_program(call);
  if (p == "/admin/program" && m == "DELETE") {
    std::lock_guard lock(mu_);
    programs_.clear();
    return empty_reply(204);
  }
  if (p == "/admin/requests" && m == "GET") {
    std::lock_guard lock(mu_);
    // Returns the log, oldest first, as a JSON array.
    return json_reply(200, nlohmann::json(log_));
  }
  if (p == "/admin/requests" && m == "DELETE") {
    std::lock_guard lock(mu_);
    log_.clear();
    return empty_reply(204);
  }
  // Reset clears the programs and the log under mu_, then resets the backend's data outside the
  // lock.
  if (p == "/admin/reset" && m == "POST") {
    {
      std::lock_guard lock(mu_);
      programs_.clear();
      log_.clear();
    }
    backend_.reset();
    return empty_reply(204);
  }
  // Every other /admin/ path goes to the backend's own admin handler.
  return backend_.handle_admin(call);
}

Reply Server::add_program(const Call& call) {
  auto body = nlohmann::json::parse(call.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return admin_error(400, "serve un oggetto JSON");
  Program p;
  const auto method = body.find("method");
  const auto path = body.find("path");
  if (method == body.end() || !method->is_string() || path == body.end() || !path->is_string() ||
      !path->get<std::string>().starts_with("/")) {
    return admin_error(400, "method e path (che inizia con \"/\") sono obbligatori");
  }
  p.method = method->get<std::string>();
  // The method is upper-cased, so "get" matches GET calls.
  std::transform(p.method.begin(), p.method.end(), p.method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  p.path = path->get<std::string>();
  const auto count = body.find("count");
  // count, drip_ms and status must be unsigned JSON integers within their ranges, so 2.0 and -1
  // are refused; count defaults to 1.
  if (count != body.end() && !(count->is_number_unsigned() && count->get<std::uint64_t>() >= 1 &&
                               count->get<std::uint64_t>() <= 1'000'000)) {
    return admin_error(400, "count deve essere un intero da 1 a 1000000");
  }
  p.remaining = count == body.end() ? 1 : count->get<int>();
  const auto hang = body.find("hang");
  if (hang != body.end() && !hang->is_boolean()) return admin_error(400, "hang deve essere true o false");
  p.hang = hang != body.end() && hang->get<bool>();
  const auto drip = body.find("drip_ms");
  if (drip != body.end() && !(drip->is_number_unsigned() && drip->get<std::uint64_t>() >= 1 &&
                              drip->get<std::uint64_t>() <= 60'000)) {
    return admin_error(400, "drip_ms deve essere un intero da 1 a 60000");
  }
  if (drip != body.end()) p.drip_ms = drip->get<int>();
  const auto flood = body.find("flood_bytes");
  if (flood != body.end() && !flood->is_number_unsigned()) {
    return admin_error(400, "flood_bytes deve essere un intero non negativo");
  }
  if (flood != body.end()) p.flood_bytes = flood->get<std::uint64_t>();
  // At most one of the three modes may be set: hang true with drip_ms 10 adds up to 2 and is
  // refused.
  if (static_cast<int>(p.hang) + static_cast<int>(p.drip_ms > 0) +
          static_cast<int>(p.flood_bytes.has_value()) >
      1) {
    return admin_error(400, "hang, drip_ms e flood_bytes si escludono");
  }
  const auto status = body.find("status");
  if (status != body.end() && !(status->is_number_unsigned() && status->get<std::uint64_t>() >= 100 &&
                                status->get<std::uint64_t>() <= 599)) {
    return admin_error(400, "status deve essere un codice HTTP da 100 a 599");
  }
  if (status != body.end()) p.status = status->get<int>();
  const auto json_body = body.find("body");
  const auto raw_body = body.find("raw_body");
  if (json_body != body.end() && raw_body != body.end())
    return admin_error(400, "body e raw_body si escludono");
  if (raw_body != body.end() && !raw_body->is_string())
    return admin_error(400, "raw_body deve essere un testo");
  if (json_body != body.end()) {
    // A JSON body is serialized and typed application/json; raw_body is sent as given and typed
    // text/plain only when it is not empty.
    p.body = to_text(*json_body);
    p.content_type = "application/json";
  } else if (raw_body != body.end()) {
    p.body = raw_body->get<std::string>();
    if (!p.body.empty()) p.content_type = "text/plain";
  }
  const auto type = body.find("content_type");
  // An explicit content_type overrides the type chosen from body or raw_body.
  if (type != body.end()) {
    if (!type->is_string()) return admin_error(400, "content_type deve essere un testo");
    p.content_type = type->get<std::string>();
  }
  std::lock_guard lock(mu_);
  programs_.push_back(p);
  // The 201 reply echoes the stored program without its status, body or type.
  return json_reply(201,
                    {{"method", p.method},
                     {"path", p.path},
                     {"count", p.remaining},
                     {"hang", p.hang},
                     {"drip_ms", p.drip_ms},
                     {"flood_bytes", p.flood_bytes ? nlohmann::json(*p.flood_bytes) : nlohmann::json()}});
}

}  // namespace pemo::standin
