#pragma once
// A program started as a child of the test, with the test's environment and
// a few entries of its own.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace pemo::testing {

// Starts `program` (an absolute path) with the test's environment, where
// `env` ("NAME=value") adds or replaces entries, standard error to
// `stderr_path` when given and in `folder` when given. The child's pid, or -1.
inline pid_t start_program(const std::string& program, const std::string& stderr_path = "",
                           const std::vector<std::string>& env = {}, const std::string& folder = "") {
  // Made before the fork: the child only execs.
  std::vector<std::string> entries = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& added : env) replaced = replaced || added.compare(0, name.size(), name) == 0;
    if (!replaced) entries.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string name = program.substr(program.find_last_of('/') + 1);
  char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (!stderr_path.empty()) {
      const int log = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDERR_FILENO);
    }
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace pemo::testing
