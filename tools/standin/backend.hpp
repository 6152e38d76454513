#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "standin/call.hpp"
#include "standin/store.hpp"

// The stand-in's service logic: authentication, the tables, the remote
// procedures, the server functions and public storage of the hosted
// backend, plus the data side of the test controls. No sockets here: the
// HTTP server (server.hpp) turns requests into Calls.
namespace pemo::standin {

inline constexpr const char* kDemoEmail = "demo@pemo.local";
inline constexpr const char* kDefaultDemoPassword = "pemo-demo";
inline constexpr const char* kManifestObject = "downloads/desktop/latest.json";

struct BackendOptions {
  std::string jwt_secret;           // HS256 key of the access tokens
  std::int64_t token_ttl_s = 3600;  // lifetime of an access token
  std::string demo_password = kDefaultDemoPassword;
  std::optional<std::filesystem::path> data_file;  // none: memory only
  std::string issuer = "pemo-standin";             // "iss" of the tokens
};

class Backend {
 public:
  // A line for a person watching the stand-in (standard output for the
  // login codes, standard error for diagnostics). Called under the
  // backend's lock; must not call back into it.
  using Line = std::function<void(const std::string&)>;

  // `clock` must outlive the backend; its wall time is the service's time.
  Backend(BackendOptions options, Clock& clock, Line out, Line err);

  // Reads the data file when there is one, else seeds the demo account.
  Status start();
  // Answers one request to the service. Thread-safe.
  Reply handle(const Call& call);
  // Answers one "/admin/..." request whose key has been checked. Thread-safe.
  Reply handle_admin(const Call& call);
  // Forgets everything but the demo account. Thread-safe.
  void reset();
  // Tokens issued from now on name this issuer.
  void set_issuer(std::string issuer);

 private:
  struct OtpCode {
    std::string code;
    std::int64_t expires_at_ms = 0;
  };
  using Handler = Reply (Backend::*)(const Call&, User&);
  using PublicHandler = Reply (Backend::*)(const Call&);

  Reply dispatch(const Call& call);
  Result<User*> authenticate(const Call& call);
  User* find_user_by_email(const std::string& email);
  User* find_user_by_id(const std::string& id);
  User& add_user(const std::string& email, const std::optional<std::string>& password);
  void seed();
  void save();
  nlohmann::json issue_session(User& user, const std::string& session_id);
  void drop_sessions(User& user, const std::optional<std::string>& only_session);
  std::int64_t now_ms() const;

  // Authentication ("/auth/v1/").
  Reply otp(const Call& call);
  Reply verify(const Call& call);
  Reply token(const Call& call);
  Reply logout(const Call& call, User& user);
  // Remote procedures ("/rest/v1/rpc/").
  Reply get_own_wellbeing(const Call& call, User& user);
  Reply get_own_daily_wellbeing(const Call& call, User& user);
  Reply get_own_device_states(const Call& call, User& user);
  Reply set_dnd_meetings(const Call& call, User& user);
  Reply create_channel_link_code(const Call& call, User& user);
  Reply attest_age_band(const Call& call, User& user);
  // Tables ("/rest/v1/").
  Reply read_intervention_log(const Call& call, User& user);
  Reply read_calendar_source_status(const Call& call, User& user);
  Reply read_prompt_stats_weekly(const Call& call, User& user);
  Reply upsert_prompt_stats_weekly(const Call& call, User& user);
  // Server functions ("/functions/v1/").
  Reply state(const Call& call, User& user);
  Reply learning_state(const Call& call, User& user);
  Reply intervention_quality(const Call& call, User& user);
  Reply day_report(const Call& call, User& user);
  Reply day_review(const Call& call, User& user);
  Reply day_review_answer(const Call& call, User& user);
  Reply feedback(const Call& call, User& user);
  Reply intervention_action(const Call& call, User& user);
  Reply calendar_status(const Call& call, User& user);
  Reply calendar_add(const Call& call, User& user);
  Reply calendar_delete(const Call& call, User& user);
  Reply erase_my_data(const Call& call, User& user);
  // Test controls ("/admin/").
  Reply admin_add_user(const Call& call);
  Reply admin_add_interventions(const Call& call);
  Reply admin_expire_tokens(const Call& call);
  Reply admin_otp(const Call& call);
  Reply admin_calendar(const Call& call);
  Reply admin_put_manifest(const Call& call);
  Reply admin_put_object(const Call& call, const std::string& name);
  Reply admin_delete_object(const std::string& name);

  BackendOptions options_;
  Clock& clock_;
  Line out_;
  Line err_;
  std::mutex mu_;
  StoreData data_;
  std::map<std::string, OtpCode> otp_codes_;  // by e-mail; memory only
  std::int64_t last_intervention_ms_ = 0;
};

}  // namespace pemo::standin
