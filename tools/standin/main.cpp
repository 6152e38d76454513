// pemo-standin: a local stand-in of the hosted backend, for tests and for
// running the program on this machine. See README.md next to this file.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/core/clock.hpp"
#include "standin/backend.hpp"
#include "standin/crypto.hpp"
#include "standin/options.hpp"
#include "standin/server.hpp"

namespace {

std::mutex g_output;

void print_line(std::ostream& stream, const std::string& line) {
  std::lock_guard lock(g_output);
  stream << line << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pemo::standin;
  // Termination signals are taken by one thread that stops the server, so
  // they must be blocked before any other thread exists.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto options = parse_cli(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "pemo-standin: " << options.error() << "\n" << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }

  const Backend::Line out = [](const std::string& line) { print_line(std::cout, line); };
  const Backend::Line err = [](const std::string& line) { print_line(std::cerr, line); };
  pemo::SystemClock clock;
  BackendOptions backend_options;
  backend_options.jwt_secret = options->jwt_secret.value_or(to_hex(random_bytes(32)));
  backend_options.token_ttl_s = options->token_ttl_s;
  backend_options.demo_password = options->demo_password.value_or(kDefaultDemoPassword);
  if (options->data_file) backend_options.data_file = *options->data_file;
  Backend backend(backend_options, clock, out, err);
  if (const auto started = backend.start(); !started) {
    err("pemo-standin: " + started.error());
    return 1;
  }

  Server server(backend, ServerOptions{options->port, options->admin_key}, err);
  const auto port = server.bind();
  if (!port) {
    err("pemo-standin: " + port.error());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(*port);
  backend.set_issuer(base + "/auth/v1");

  std::thread([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    // The server would still wait for idle keep-alive connections to time
    // out; every change is already in the data file, so end here, between
    // two output lines.
    std::lock_guard lock(g_output);
    std::_Exit(0);
  }).detach();

  out(std::string("pemo-standin: account di prova: ") + kDemoEmail + ", password " +
      (options->demo_password ? "data con --demo-password" : kDefaultDemoPassword));
  out("pemo-standin: listening on " + base);
  server.run();
  return 0;
}
