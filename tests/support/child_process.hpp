/*
 * Starts a program for a test through posix_spawnp, sending its standard error to /dev/null, and
 * its standard output too unless keep_fd is zero or more; stop or destruction sends SIGTERM and
 * waits for the exit.
 */
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace pemo::testing {

// A child process, ended (SIGTERM) and reaped when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv, int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keep_fd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // A failed spawn leaves pid_ at -1, so running() reads false and stop() does nothing.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Clearing the pid makes a later stop, such as the destructor's after an explicit one, a
    // no-op.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace pemo::testing
