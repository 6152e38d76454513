#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "standin/crypto.hpp"

// nlohmann 3.11 has no conversion of std::optional: none is null.
namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
  static void to_json(json& j, const std::optional<T>& v) {
    if (v) {
      j = *v;
    } else {
      j = nullptr;
    }
  }
  static void from_json(const json& j, std::optional<T>& v) {
    if (j.is_null()) {
      v.reset();
    } else {
      v = j.get<T>();
    }
  }
};
}  // namespace nlohmann

// Everything the stand-in keeps: accounts, sessions and each user's rows.
// Plain data; the owner (Backend) guards it with its lock.
namespace pemo::standin {

// One state upload, as stored.
struct StateSample {
  std::string device_id;
  std::string source_type;
  std::string app_version;
  double focus_index = 0;
  double stress_index = 0;
  double exec_paralysis_index = 0;
  std::int64_t captured_at_ms = 0;
  bool context_adjusted = false;
  nlohmann::json signals = nlohmann::json::object();
};

// One row of "intervention_log".
struct Intervention {
  std::string id;
  std::string message_text;
  std::optional<std::string> feedback;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> responded_at_ms;
};

// One row of "prompt_stats_weekly"; key: iso_week and surface.
struct PromptStat {
  std::string iso_week;
  std::string surface;
  std::uint32_t shown = 0;
  std::uint32_t answered = 0;
  std::int64_t updated_at_ms = 0;
};

struct CalendarFeed {
  std::string id;
  std::string label;
  std::string url;
};

// One row of "calendar_source_status".
struct SourceStatus {
  std::string source;
  std::string status;
  std::int64_t since_ms = 0;
};

struct LinkCode {
  std::string code;
  std::int64_t expires_at_ms = 0;
};

struct LearningState {
  std::string ai_persona = "sidekick";
  bool should_ask_end_of_day = true;
  bool should_ask_on_intervention = false;
  bool should_ask_missed_help = true;
  bool dnd_meetings = true;
};

struct User {
  std::string id;
  std::string email;  // lower case
  std::optional<PasswordHash> password;
  std::int64_t created_at_ms = 0;
  std::optional<std::string> age_band;
  std::optional<std::string> consent_version;
  LearningState learning;
  std::vector<StateSample> samples;  // in arrival order
  std::vector<Intervention> interventions;
  std::vector<nlohmann::json> feedback;            // the bodies as received
  std::vector<nlohmann::json> day_review_answers;  // the bodies as received
  std::vector<PromptStat> prompt_stats;
  bool google = false;
  bool microsoft = false;
  std::vector<CalendarFeed> feeds;
  std::vector<SourceStatus> sources;
  std::vector<LinkCode> link_codes;
  std::set<std::string> sessions;
  // Access tokens with a lower serial count as expired.
  std::uint64_t tokens_valid_from = 0;
};

struct RefreshToken {
  std::string user_id;
  std::string session_id;
};

// A public storage object ("downloads/desktop/latest.json", ...).
struct StoredObject {
  std::string content_type;
  std::string body;
};

struct StoreData {
  std::vector<User> users;
  // Keyed by the SHA-256 of the token: the file never holds a usable one.
  std::map<std::string, RefreshToken> refresh_tokens;
  std::uint64_t next_serial = 1;
  std::map<std::string, StoredObject> objects;
};

// The data file: read at start when it exists, written after changes
// (atomically, readable by the owner only).
Result<StoreData> load_store(const std::filesystem::path& file);
Status save_store(const StoreData& data, const std::filesystem::path& file);

}  // namespace pemo::standin
