#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace pemo::testing {

// The password tests/session-run gives the login keyring.
inline constexpr const char* kKeyringPassword = "pemo-test-keyring";

// Locks every collection of the session's Secret Service, as on a desktop
// whose keyring nobody unlocked at login: the next use of an item makes the
// service show an unlock prompt. Locking asks nothing of the user.
inline void lock_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

// How many items of any schema the service holds for ("pemo", account),
// locked ones included. Asks nothing of the user.
inline int items_for(const char* account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("pemo"));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  GList* items = service != nullptr ? secret_service_search_sync(service, nullptr, attributes,
                                                                 SECRET_SEARCH_ALL, nullptr, &error)
                                    : nullptr;
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_clear_error(&error);
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  if (service != nullptr) g_object_unref(service);
  g_hash_table_unref(attributes);
  return count;
}

// The process id of this session's keyring daemon (the one whose
// XDG_RUNTIME_DIR is ours), or 0.
inline pid_t keyring_daemon() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return 0;
  const std::string wanted = std::string("XDG_RUNTIME_DIR=") + runtime;
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(dir + "/comm"), comm);
    if (comm != "gnome-keyring-d") continue;
    std::ifstream env_file(dir + "/environ");
    const std::string env((std::istreambuf_iterator<char>(env_file)), std::istreambuf_iterator<char>());
    if (env.find(wanted + '\0') != std::string::npos) found = pid;
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// Ends this session's keyring daemon; the next use of the Secret Service
// starts a fresh one (D-Bus activation), which loads the login keyring from
// disk locked, as after a login that did not unlock it (autologin,
// fingerprint login).
inline void restart_keyring_locked() {
  const pid_t pid = keyring_daemon();
  ASSERT_GT(pid, 0) << "no keyring daemon in this session";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(kill(pid, 0), 0) << "the keyring daemon did not end";
  // This process's connection spoke to the old daemon.
  secret_service_disconnect();
}

// Answers the keyring's prompt the way a user does, once it is on screen
// (within `seconds`): types `password` and Return, or with none presses
// Escape (dismisses it). False when no prompt came.
inline bool answer_keyring_prompt(const char* password, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::system("xdotool search --onlyvisible --class gcr-prompter >/dev/null 2>&1") != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The prompt grabs the keyboard once it is shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string keys =
      password != nullptr ? std::string("xdotool type --delay 20 '") + password + "' && xdotool key Return"
                          : std::string("xdotool key Escape");
  return std::system(keys.c_str()) == 0;
}

}  // namespace pemo::testing
