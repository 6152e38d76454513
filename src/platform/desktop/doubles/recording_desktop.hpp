#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/window/desktop.hpp"

namespace pemo::testing {

// Desktop shell double: records window operations, events and exit; runs
// posted functions at once on the posting thread. Thread-safe.
class RecordingDesktop final : public DesktopShell {
 public:
  bool has_main_window() const override { return has_window; }
  Status show_main_window() override { return record("show"); }
  Status hide_main_window() override { return record("hide"); }
  Status iconify_main_window() override { return record("iconify"); }
  Status focus_main_window() override { return record("focus"); }
  Status present_main_window(const std::string& activation_token) override;
  // The token of each present_main_window(), in order.
  std::vector<std::string> presented_tokens() const;
  Status announce(const std::string& text) override;
  // The text of each announce(), in order.
  std::vector<std::string> announced() const;
  Status emit(const std::string& event, const nlohmann::json& payload) override;
  void exit(int code) override;
  void post_to_main(std::function<void()> fn) override { fn(); }

  std::vector<std::string> calls() const;
  std::vector<std::pair<std::string, nlohmann::json>> events() const;
  std::optional<int> exit_code() const;

  bool has_window = true;
  bool fail_window_ops = false;
  bool fail_emit = false;

 private:
  Status record(const char* what);
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::optional<int> exit_code_;
  std::vector<std::string> presented_;
  std::vector<std::string> announced_;
};

// Reply channel double: keeps what the call was answered with.
class RecordingReply final : public CommandReply {
 public:
  void resolve(nlohmann::json value) override;
  void resolve_text(JsonText json) override;
  void reject(std::string text) override;
  bool answered() const;
  std::optional<nlohmann::json> value() const;
  // The reply as the page would read it: the text sent, or the value written
  // compact.
  std::optional<std::string> text() const;
  std::optional<std::string> error() const;

 private:
  mutable std::mutex mu_;
  std::optional<nlohmann::json> value_;
  std::optional<std::string> text_;
  std::optional<std::string> error_;
};

}  // namespace pemo::testing
