#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
// the test. Serves any number of keep-alive connections on one thread; a
// reply may be held back until release(), or followed by a body that drips
// or floods until its length is reached or the client goes away.
class RawHttpServer {
 public:
  // After `bytes`: `chunk` again and again, every `interval_ms` (0: as fast
  // as the client reads), until `total` bytes of it went out (0: no end).
  struct Tail {
    std::string chunk;
    int interval_ms = 0;
    std::uint64_t total = 0;
  };
  struct Answer {
    Answer(std::string b = {}, bool c = false, bool never = false)
        : bytes(std::move(b)), close(c), never_answer(never) {}
    std::string bytes;          // written as is
    bool close = false;         // close the connection after writing
    bool never_answer = false;  // keep the connection open, silent
    bool hold = false;          // write only after release()
    std::optional<Tail> tail;
  };
  using Script = std::function<Answer(const std::string& raw_request)>;

  explicit RawHttpServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 1024) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    release_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
    for (const auto& [fd, _] : conns_) ::close(fd);
    ::close(listen_fd_);
    ::close(stop_fd_);
    ::close(release_fd_);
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
  // Writes every held answer (and those held from now on).
  void release() {
    const std::uint64_t one = 1;
    (void)!::write(release_fd_, &one, sizeof one);
  }

  static std::string response(int status, const std::string& body, const std::string& reason = "Whatever") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
  }
  // A head announcing `length` body bytes, without the body.
  static std::string head(int status, std::uint64_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: application/json\r\n\r\n";
  }
  // A chunked head; the tail's chunks must then be framed by the test.
  static std::string chunked_head(int status) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n";
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Conn {
    std::string in;
    std::string out;
    std::optional<Tail> tail;
    std::uint64_t tailed = 0;
    Clock::time_point next_drip{};
    bool close_after = false;
    bool silent = false;            // never answers again
    std::optional<Answer> waiting;  // held back until release()
  };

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

  static void queue(Conn& c, const Answer& a) {
    c.out += a.bytes;
    c.tail = a.tail;
    c.tailed = 0;
    c.next_drip = Clock::now();
    c.close_after = a.close;
  }

  static bool streaming(const Conn& c) {
    return c.tail && !c.tail->chunk.empty() && (c.tail->total == 0 || c.tailed < c.tail->total);
  }

  // Adds the tail's next piece when it is due.
  static void feed(Conn& c) {
    if (!c.tail || !c.out.empty() || c.tail->chunk.empty()) return;
    Tail& t = *c.tail;
    const auto room = [&] { return t.total == 0 ? UINT64_MAX : t.total - c.tailed; };
    if (t.interval_ms > 0) {
      if (Clock::now() < c.next_drip) return;
      c.next_drip = Clock::now() + std::chrono::milliseconds(t.interval_ms);
      const auto n = std::min<std::uint64_t>(t.chunk.size(), room());
      c.out.append(t.chunk, 0, n);
      c.tailed += n;
      return;
    }
    while (c.out.size() < 256 * 1024 && room() > 0) {
      const auto n = std::min<std::uint64_t>(t.chunk.size(), room());
      c.out.append(t.chunk, 0, n);
      c.tailed += n;
    }
  }

  void serve() {
    bool released = false;
    for (;;) {
      int timeout = -1;
      std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {release_fd_, POLLIN, 0}};
      for (auto& [fd, c] : conns_) {
        if (streaming(c)) feed(c);
        short events = POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
        if (c.out.empty() && streaming(c) && c.tail->interval_ms > 0) {
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(c.next_drip - Clock::now());
          const int ms = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        fds.push_back({fd, events, 0});
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          conns_[fd];
          std::lock_guard lock(mu_);
          ++connections_;
        }
      }
      if (fds[2].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!::read(release_fd_, &n, sizeof n);
        released = true;
        for (auto& [fd, c] : conns_) {
          if (c.waiting) queue(c, *c.waiting);
          c.waiting.reset();
        }
      }
      for (std::size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        Conn& c = conns_[fd];
        bool gone = false;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char chunk[4096];
          const auto n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) {
            gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          } else {
            c.in.append(chunk, static_cast<std::size_t>(n));
          }
        }
        if (!gone && (fds[i].revents & POLLOUT) && !c.out.empty()) {
          const auto n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
          } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone = true;
          }
        }
        if (gone) {
          ::close(fd);
          conns_.erase(fd);
          continue;
        }
        while (!c.silent && !c.waiting && c.out.empty() && !streaming(c)) {
          if (c.close_after) {
            ::shutdown(fd, SHUT_WR);
            c.close_after = false;
            break;
          }
          const auto len = request_length(c.in);
          if (!len) break;
          const std::string raw = c.in.substr(0, *len);
          c.in.erase(0, *len);
          {
            std::lock_guard lock(mu_);
            requests_.push_back(raw);
          }
          const Answer a = script_(raw);
          if (a.never_answer) {
            c.silent = true;
            break;
          }
          if (a.hold && !released) {
            c.waiting = a;
            break;
          }
          queue(c, a);
        }
      }
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int release_fd_ = -1;
  int port_ = 0;
  std::map<int, Conn> conns_;  // open connections
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  int connections_ = 0;
};

}  // namespace pemo::testing
