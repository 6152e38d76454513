/*
 * Records desktop shell calls and command replies for tests, each class behind its own mutex.
 * Window operations log their name through record(), which then fails them while fail_window_ops
 * is set. emit keeps an event only when it succeeds. exit only stores the code and ends nothing.
 */
#include "platform/desktop/doubles/recording_desktop.hpp"

namespace pemo::testing {

// The name is logged even when the call then fails, so calls() lists attempts, not successes.
Status RecordingDesktop::record(const char* what) {
  std::lock_guard lock(mu_);
  calls_.emplace_back(what);
  if (fail_window_ops) return Status::error(std::string(what) + " failed");
  return ok_status();
}

Status RecordingDesktop::present_main_window(const std::string& activation_token) {
  {
    // The token is stored in its own locked block before record() locks again; std::mutex is not
    // recursive, so holding it across that call would deadlock.
    std::lock_guard lock(mu_);
    presented_.push_back(activation_token);
  }
  return record("present");
}

std::vector<std::string> RecordingDesktop::presented_tokens() const {
  std::lock_guard lock(mu_);
  return presented_;
}

Status RecordingDesktop::announce(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    announced_.push_back(text);
  }
  return record("announce");
}

std::vector<std::string> RecordingDesktop::announced() const {
  std::lock_guard lock(mu_);
  return announced_;
}

Status RecordingDesktop::emit(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard lock(mu_);
  // Unlike the window operations, a failing emit records nothing.
  if (fail_emit) return Status::error("emit failed");
  events_.emplace_back(event, payload);
  return ok_status();
}

void RecordingDesktop::exit(int code) {
  std::lock_guard lock(mu_);
  exit_code_ = code;
}

std::vector<std::string> RecordingDesktop::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::pair<std::string, nlohmann::json>> RecordingDesktop::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::optional<int> RecordingDesktop::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

void RecordingReply::resolve(nlohmann::json value) {
  std::lock_guard lock(mu_);
  text_ = value.dump();
  value_ = std::move(value);
}

void RecordingReply::resolve_text(JsonText json) {
  std::lock_guard lock(mu_);
  // Parsing comes before the move, so a malformed text makes parse throw and leaves the earlier
  // answer as it was.
  value_ = nlohmann::json::parse(json.text);
  text_ = std::move(json.text);
}

void RecordingReply::reject(std::string text) {
  std::lock_guard lock(mu_);
  error_ = std::move(text);
}

bool RecordingReply::answered() const {
  std::lock_guard lock(mu_);
  // resolve and reject do not clear each other, so after both, value and error are both set.
  return value_.has_value() || error_.has_value();
}

std::optional<nlohmann::json> RecordingReply::value() const {
  std::lock_guard lock(mu_);
  return value_;
}

std::optional<std::string> RecordingReply::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

std::optional<std::string> RecordingReply::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace pemo::testing
