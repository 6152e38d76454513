#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pemo::testing {

// A loopback HTTP/1.1 server that shows requests as they came over the wire
// (header order and spelling included) and answers with raw bytes chosen by
// the test. Serves any number of keep-alive connections on one thread.
class RawHttpServer {
 public:
  struct Answer {
    std::string bytes;          // written as is
    bool close = false;         // close the connection after writing
    bool never_answer = false;  // keep the connection open, silent
  };
  using Script = std::function<Answer(const std::string& raw_request)>;

  explicit RawHttpServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
    for (const auto& [fd, _] : pending_) ::close(fd);
    ::close(listen_fd_);
    ::close(stop_fd_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }

  static std::string response(int status, const std::string& body, const std::string& reason = "Whatever") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
  }

 private:
  // One complete request at the front of `buf`, or none yet.
  static std::optional<std::size_t> request_length(const std::string& buf) {
    const auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::size_t body = 0;
    const auto cl = buf.find("\r\nContent-Length: ");
    if (cl != std::string::npos && cl < end) body = std::strtoul(buf.c_str() + cl + 18, nullptr, 10);
    if (buf.size() < end + 4 + body) return std::nullopt;
    return end + 4 + body;
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (const auto& [fd, _] : pending_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          pending_[fd];
          std::lock_guard lock(mu_);
          ++connections_;
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        char chunk[4096];
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
          ::close(fd);
          pending_.erase(fd);
          continue;
        }
        std::string& buf = pending_[fd];
        buf.append(chunk, static_cast<std::size_t>(n));
        while (const auto len = request_length(buf)) {
          const std::string raw = buf.substr(0, *len);
          buf.erase(0, *len);
          {
            std::lock_guard lock(mu_);
            requests_.push_back(raw);
          }
          const Answer a = script_(raw);
          if (a.never_answer) break;
          (void)!::write(fd, a.bytes.data(), a.bytes.size());
          if (a.close) {
            ::shutdown(fd, SHUT_WR);
            break;
          }
        }
      }
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::map<int, std::string> pending_;  // open connections and unread bytes
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  int connections_ = 0;
};

}  // namespace pemo::testing
