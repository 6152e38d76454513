/*
 * Tests the Dispatcher. match_command sorts each known command name into Local or Backend and
 * refuses any other. invoke_dispatch puts local commands on a local queue and backend commands on
 * the runtime as tasks, and each answer reaches a RecordingReply. The Harness wires a fake clock,
 * a manual runtime and a manual queue, so the test decides when queued work runs. The second half
 * checks the args decoders' error texts, which name the key, the command and the offending JSON
 * value.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_queue.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "state/command_args.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::RecordingReply;

// There are sixteen local names here; with the twenty backend ones below, they make the thirty-six
// the next test checks.
const char* const kLocal[] = {
    "get_config",           "save_config",           "has_session",       "save_session",
    "give_consent",         "get_device_id",         "set_tray_status",   "set_context_adjusted",
    "get_current_indices",  "autostart_enable",      "autostart_disable", "autostart_is_enabled",
    "monitoring_is_active", "session_persist_error", "get_session_email", "open_google_consent"};
const char* const kBackend[] = {"intervention_action",
                                "get_wellbeing",
                                "get_daily_wellbeing",
                                "get_device_states",
                                "get_learning_state",
                                "get_intervention_quality",
                                "set_dnd_meetings",
                                "create_channel_link_code",
                                "submit_feedback",
                                "sync_prompt_stats",
                                "get_day_report",
                                "get_day_review",
                                "submit_day_review_answer",
                                "get_calendar_status",
                                "save_calendar_feed",
                                "remove_calendar_feed",
                                "disconnect_calendar_provider",
                                "get_calendar_source_status",
                                "clear_session",
                                "erase_my_data"};

TEST(MatchCommand, KnowsAllThirtySixNamesAndTheirKind) {
  for (const char* name : kLocal) EXPECT_EQ(match_command(name), CommandKind::Local) << name;
  for (const char* name : kBackend) EXPECT_EQ(match_command(name), CommandKind::Backend) << name;
}

TEST(MatchCommand, RejectsNearMisses) {
  for (const char* name : {"Get_config", "get_config ", " get_config", "getConfig", "get_confi",
                           "get_configs", "", "plugin:app|version", "GET_WELLBEING"}) {
    EXPECT_FALSE(match_command(name).has_value()) << name;
  }
  // The explicit length 11 keeps the trailing NUL inside the view, so a name with an embedded NUL
  // is refused rather than cut at it.
  EXPECT_FALSE(match_command(std::string_view("get_config\0", 11)).has_value());
}

// Members start in declaration order. dispatcher is built after the clock, runtime, queue and ran
// that it and its handlers use.
struct Harness {
  testing::FakeClock clock;
  testing::ManualRuntime runtime{clock};
  testing::ManualQueue local_queue;
  std::vector<std::string> ran;
  // Both handlers log each name to ran, which shows what ran and in which order.
  Dispatcher dispatcher{runtime, local_queue,
                        [this](std::string_view n, const json& a) -> Result<LocalReply> {
                          ran.emplace_back(n);
                          // JsonText carries text that is already serialised, unlike the json
                          // reply given for every other local name.
                          if (n == "get_config") return LocalReply(JsonText{R"({"z":1,"a":[2]})"});
                          return LocalReply(json{{"local", a}});
                        },
                        [this](std::string_view n, const json&) -> Result<json> {
                          ran.emplace_back(n);
                          // Every backend call fails, so a reply's error shows that the backend
                          // result reached it.
                          return Result<json>::error("backend failed");
                        }};

  std::shared_ptr<RecordingReply> call(const std::string& name, json args = json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    // handled keeps only the latest call's result, so it is checked right after the call it
    // belongs to.
    handled = dispatcher.invoke_dispatch(CommandRequest{name, std::move(args), "main", true, reply});
    return reply;
  }
  bool handled = false;
};

TEST(Dispatcher, LocalCommandsGoToTheLocalQueueInArrivalOrder) {
  Harness h;
  auto reply = h.call("has_session", json{{"x", 1}});
  EXPECT_TRUE(h.handled);
  auto second = h.call("get_config");
  auto third = h.call("save_session");
  // Nothing runs on the calling (main) thread.
  EXPECT_FALSE(reply->answered());
  EXPECT_TRUE(h.ran.empty());
  // All three wait on the local queue, none on the runtime, until run_all drains the queue in
  // arrival order.
  EXPECT_EQ(h.local_queue.pending(), 3u);
  EXPECT_EQ(h.runtime.pending(), 0u);
  h.local_queue.run_all();
  // value() yields the echoed arguments of has_session.
  ASSERT_TRUE(reply->value());
  EXPECT_EQ(*reply->value(), (json{{"local", {{"x", 1}}}}));
  EXPECT_TRUE(second->answered());
  EXPECT_TRUE(third->answered());
  EXPECT_EQ(h.ran, (std::vector<std::string>{"has_session", "get_config", "save_session"}));
}

TEST(Dispatcher, LocalRecordTextReachesTheReplyUnchanged) {
  Harness h;
  auto reply = h.call("get_config");
  auto other = h.call("has_session");
  h.local_queue.run_all();
  // JsonText goes out verbatim, key order and all, while a json value is serialised; the default
  // empty args come out as {}.
  EXPECT_EQ(reply->text(), R"({"z":1,"a":[2]})");
  EXPECT_EQ(other->text(), R"({"local":{}})");
}

TEST(Dispatcher, BackendCommandsBecomeTasks) {
  Harness h;
  auto reply = h.call("get_wellbeing");
  EXPECT_TRUE(h.handled);
  EXPECT_FALSE(reply->answered());
  // Backend work is a single runtime task, and its failure text becomes the reply's error once the
  // task runs.
  EXPECT_EQ(h.runtime.pending(), 1u);
  h.runtime.run_all();
  EXPECT_EQ(reply->error(), "backend failed");
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndRunNothing) {
  Harness h;
  // An unknown name is not handled: the reply stays unanswered and neither handler runs.
  auto reply = h.call("Get_Config");
  EXPECT_FALSE(h.handled);
  EXPECT_FALSE(reply->answered());
  EXPECT_TRUE(h.ran.empty());
}

struct DecodeCase {
  const char* name;
  json args;
  std::string expected_error;  // empty: decodes
};

class ArgumentDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Decodes the arguments of a few representative commands the way every
// command does: in table order, first failure wins.
std::string decode(const std::string& cmd, const json& a) {
  if (cmd == "save_session") {
    // The first failing key returns at once, so a later key is never checked.
    auto t = args::text(a, cmd, "accessToken");
    if (!t) return t.error();
    auto r = args::text(a, cmd, "refreshToken");
    return r ? "" : r.error();
  }
  if (cmd == "give_consent") {
    // optional_text accepts an absent key or null, but not a number.
    auto b = args::optional_text(a, cmd, "ageBand");
    return b ? "" : b.error();
  }
  if (cmd == "set_context_adjusted") {
    auto v = args::boolean(a, cmd, "value");
    return v ? "" : v.error();
  }
  if (cmd == "get_wellbeing") {
    // read_u32 refuses fractions and anything outside 0 to 4294967295. For example, 4294967296 is
    // one past the top and fails as an invalid value, while 1.5 fails as an invalid type.
    auto n = args::optional<std::uint32_t>(a, cmd, "trendCount", args::read_u32);
    return n ? "" : n.error();
  }
  if (cmd == "get_day_review") {
    auto d = args::text(a, cmd, "date");
    if (!d) return d.error();
    auto o = args::required<std::int32_t>(a, cmd, "tzOffset", args::read_i32);
    return o ? "" : o.error();
  }
  if (cmd == "submit_feedback") {
    auto p = args::optional<std::uint8_t>(a, cmd, "perceivedLoad", args::read_u8);
    if (!p) return p.error();
    // read_f64 takes an integer such as 1, but not a numeric string.
    auto w = args::optional<double>(a, cmd, "labelWeight", args::read_f64);
    return w ? "" : w.error();
  }
  // A command this helper does not decode; every case name starts with one it does.
  return "?";
}

TEST_P(ArgumentDecoding, ProducesTheExactText) {
  const auto& c = GetParam();
  // The command is the case name up to the slash: get_day_review/i32_range gives get_day_review.
  const std::string cmd = std::string(c.name).substr(0, std::string(c.name).find('/'));
  EXPECT_EQ(decode(cmd, c.args), c.expected_error);
}

// Each error reads: invalid args, the key and the command, then either a missing key or an invalid
// type or value with the literal and the expected kind. For example, 2147483648 is one past the
// i32 maximum and 256 one past the u8 maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentDecoding,
    ::testing::Values(
        DecodeCase{"save_session/ok", {{"accessToken", "a"}, {"refreshToken", "r"}, {"extra", 1}}, ""},
        DecodeCase{
            "save_session/missing_access", json::object(),
            "invalid args `accessToken` for command `save_session`: command save_session missing required "
            "key accessToken"},
        DecodeCase{
            "save_session/missing_refresh",
            {{"accessToken", "a"}},
            "invalid args `refreshToken` for command `save_session`: command save_session missing required "
            "key refreshToken"},
        DecodeCase{
            "save_session/null_required",
            {{"accessToken", nullptr}, {"refreshToken", "r"}},
            "invalid args `accessToken` for command `save_session`: invalid type: null, expected a string"},
        DecodeCase{"give_consent/absent", json::object(), ""},
        DecodeCase{"give_consent/null", {{"ageBand", nullptr}}, ""},
        DecodeCase{"give_consent/number",
                   {{"ageBand", 14}},
                   "invalid args `ageBand` for command `give_consent`: invalid type: integer `14`, expected "
                   "a string"},
        DecodeCase{"set_context_adjusted/text",
                   {{"value", "true"}},
                   "invalid args `value` for command `set_context_adjusted`: invalid type: string \"true\", "
                   "expected a boolean"},
        DecodeCase{
            "get_wellbeing/fraction",
            {{"trendCount", 1.5}},
            "invalid args `trendCount` for command `get_wellbeing`: invalid type: floating point `1.5`, "
            "expected u32"},
        DecodeCase{"get_wellbeing/negative",
                   {{"trendCount", -1}},
                   "invalid args `trendCount` for command `get_wellbeing`: invalid value: integer `-1`, "
                   "expected u32"},
        DecodeCase{
            "get_wellbeing/too_big",
            {{"trendCount", 4294967296}},
            "invalid args `trendCount` for command `get_wellbeing`: invalid value: integer `4294967296`, "
            "expected u32"},
        DecodeCase{"get_wellbeing/max", {{"trendCount", 4294967295}}, ""},
        DecodeCase{
            "get_day_review/first_failure_wins",
            {{"tzOffset", "x"}},
            "invalid args `date` for command `get_day_review`: command get_day_review missing required key "
            "date"},
        DecodeCase{
            "get_day_review/i32_range",
            {{"date", "2026-01-01"}, {"tzOffset", 2147483648}},
            "invalid args `tzOffset` for command `get_day_review`: invalid value: integer `2147483648`, "
            "expected i32"},
        DecodeCase{
            "submit_feedback/u8_range",
            {{"perceivedLoad", 256}},
            "invalid args `perceivedLoad` for command `submit_feedback`: invalid value: integer `256`, "
            "expected u8"},
        DecodeCase{"submit_feedback/float_from_int", {{"labelWeight", 1}}, ""},
        DecodeCase{"submit_feedback/float_from_text",
                   {{"labelWeight", "0.5"}},
                   "invalid args `labelWeight` for command `submit_feedback`: invalid type: string \"0.5\", "
                   "expected f64"}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in parameter names, so the slash becomes
      // an underscore.
      std::string n = info.param.name;
      for (auto& ch : n) {
        if (ch == '/') ch = '_';
      }
      return n;
    });

}  // namespace
}  // namespace pemo
