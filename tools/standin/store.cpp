#include "standin/store.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "standin/call.hpp"

namespace pemo::standin {

// With the WITH_DEFAULT form, a key missing from the file leaves that member at its default value
// instead of failing; e.g. a User without "learning" gets the LearningState defaults.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PasswordHash, salt_hex, hash_hex, iterations)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StateSample, device_id, source_type, app_version, focus_index,
                                                stress_index, exec_paralysis_index, captured_at_ms,
                                                context_adjusted, signals)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Intervention, id, message_text, feedback, created_at_ms,
                                                responded_at_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PromptStat, iso_week, surface, shown, answered, updated_at_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CalendarFeed, id, label, url)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SourceStatus, source, status, since_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LinkCode, code, expires_at_ms)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LearningState, ai_persona, should_ask_end_of_day,
                                                should_ask_on_intervention, should_ask_missed_help,
                                                dnd_meetings)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(User, id, email, password, created_at_ms, age_band,
                                                consent_version, learning, samples, interventions, feedback,
                                                day_review_answers, prompt_stats, google, microsoft, feeds,
                                                sources, link_codes, sessions, tokens_valid_from)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RefreshToken, user_id, session_id)

// Object bodies may be any bytes: they go to the file in Base64.
void to_json(nlohmann::json& j, const StoredObject& o) {
  j = {{"content_type", o.content_type}, {"body_base64", base64url_encode(o.body)}};
}
void from_json(const nlohmann::json& j, StoredObject& o) {
  o.content_type = j.at("content_type").get<std::string>();
  const auto body = base64url_decode(j.at("body_base64").get<std::string>());
  // The exception reaches the catch in load_store, which then reports the whole file as not a data
  // file rather than returning a partial store.
  if (!body) throw std::runtime_error("object body is not Base64");
  o.body = *body;
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StoreData, users, refresh_tokens, next_serial, objects)

Result<StoreData> load_store(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Result<StoreData>::error("cannot open " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  try {
    // Both a JSON syntax error and a value of the wrong type throw here, so a Result holds data
    // only when the entire StoreData converted.
    return nlohmann::json::parse(text.str()).get<StoreData>();
  } catch (const std::exception& e) {
    return Result<StoreData>::error(file.string() + " is not a stand-in data file: " + e.what());
  }
}

Status save_store(const StoreData& data, const std::filesystem::path& file) {
  const std::filesystem::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Status::error("cannot write " + tmp.string());
    ::chmod(tmp.c_str(), 0600);
    out << to_text(nlohmann::json(data));
    if (!out.flush()) return Status::error("cannot write " + tmp.string());
  }
  std::error_code ec;
  // Renaming over the target replaces it in one step, so a reader sees either the old file or the
  // new one; after any earlier failure the target is left as it was.
  std::filesystem::rename(tmp, file, ec);
  if (ec) return Status::error("cannot replace " + file.string() + ": " + ec.message());
  return ok_status();
}

}  // namespace pemo::standin
