// The page's local commands answer in the order sent, on the queue and
// credential store that start-up wires; only the live reading may go ahead
// of a command that waits on the keyring.
#include <gtest/gtest.h>

#include "platform/credentials/doubles/held_credential_store.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "shell/app.hpp"
#include "state/config.hpp"
#include "support/local_wiring.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::Answers;
using testing::LocalWiring;

constexpr const char* kUrl = "https://proj.example.co";

json config_arg(const std::string& key) {
  return {
      {"config",
       {{"supabase_url", kUrl}, {"supabase_anon_key", key}, {"consent_given", true}, {"age_band", nullptr}}}};
}

class LocalOrder : public ::testing::Test {
 protected:
  LocalOrder() { store.put("pemo", "session", R"({"access_token":"a.b.c","refresh_token":"r"})"); }
  // A failed test must not leave the queue waiting on the hold.
  ~LocalOrder() override { held.let_go(); }

  testing::MemoryCredentialStore store;
  testing::HeldCredentialStore held{store};
  LocalWiring wiring{held};
  Answers answers;
};

TEST_F(LocalOrder, ConsentThenReadsSentTogetherSeeTheConsent) {
  const auto consent = answers.send(wiring, "give_consent", {{"ageBand", "adult"}});
  const auto config = answers.send(wiring, "get_config");
  const auto active = answers.send(wiring, "monitoring_is_active");
  ASSERT_TRUE(wiring.drain()) << "the commands did not all answer";
  EXPECT_EQ(answers.order(), (std::vector<std::size_t>{consent, config, active}));
  EXPECT_EQ(answers[consent].value(), json(nullptr));
  EXPECT_EQ((*answers[config].value())["consent_given"], true);
  EXPECT_EQ((*answers[config].value())["age_band"], "adult");
  EXPECT_EQ(answers[active].value(), json(true));
}

TEST_F(LocalOrder, ANewKeyThenAReadSentTogetherSeesTheNewKey) {
  for (int round = 0; round < 5; ++round) {
    const std::string key = "new-key-" + std::to_string(round);
    const auto saved = answers.send(wiring, "save_config", config_arg(key));
    const auto config = answers.send(wiring, "get_config");
    ASSERT_TRUE(answers.wait_for(config)) << "get_config did not answer";
    EXPECT_TRUE(answers[saved].answered());
    EXPECT_EQ((*answers[config].value())["supabase_anon_key"], key);
  }
  EXPECT_EQ(answers.order(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Every command but get_current_indices answers in the order sent; that
// read may go ahead of a command inside the credential store, never of
// another read.
TEST_F(LocalOrder, ThirtySixCommandsSentTogetherAnswerInTheOrderSent) {
  wiring.state.replace_config(AppConfig{kUrl, "anon-key", true, std::nullopt});
  std::vector<std::size_t> reads, others;
  for (const auto& [name, args] : testing::thirty_six_local_calls()) {
    (name == "get_current_indices" ? reads : others).push_back(answers.send(wiring, name, args));
  }
  ASSERT_TRUE(wiring.drain()) << "the commands did not all answer";
  const auto order = answers.order();
  ASSERT_EQ(order.size(), 36u);
  EXPECT_EQ(testing::in_order_of(order, others), others);
  EXPECT_EQ(testing::in_order_of(order, reads), reads);
  for (std::size_t i = 0; i < 36; ++i) EXPECT_FALSE(answers[i].error()) << i << ": " << *answers[i].error();
}

// give_consent waits on a keyring prompt in the monitor's start: the live
// reading sent after it answers meanwhile, with the consent already given,
// and so does each 5-second tick; the rest waits its turn.
TEST_F(LocalOrder, TheLiveReadingAnswersWhileACommandWaitsOnAPrompt) {
  held.hold();
  const auto consent = answers.send(wiring, "give_consent", {{"ageBand", "adult"}});
  const auto config = answers.send(wiring, "get_config");
  const auto indices = answers.send(wiring, "get_current_indices");
  ASSERT_TRUE(held.wait_for_held_calls(1)) << "no command reached the keyring";
  ASSERT_TRUE(answers.wait_for(indices)) << "the live reading did not answer";
  ASSERT_TRUE(answers[indices].value()) << answers[indices].error().value_or("");
  EXPECT_TRUE(answers[indices].value()->contains("focus_index"));
  const auto tick = answers.send(wiring, "get_current_indices");
  ASSERT_TRUE(answers.wait_for(tick)) << "the next tick's reading did not answer";
  EXPECT_TRUE(answers[tick].value());
  EXPECT_FALSE(answers[consent].answered());
  EXPECT_FALSE(answers[config].answered());

  held.let_go();
  ASSERT_TRUE(wiring.drain()) << "the commands did not all answer";
  EXPECT_EQ(answers.order(), (std::vector<std::size_t>{indices, tick, consent, config}));
  EXPECT_EQ((*answers[config].value())["consent_given"], true);
}

// What the reading may not see: a consent queued behind the command that
// waits has not been given yet.
TEST_F(LocalOrder, TheLiveReadingGoesAheadOfWhatIsQueuedBehindAPrompt) {
  held.hold();
  const auto session = answers.send(wiring, "has_session");
  const auto consent = answers.send(wiring, "give_consent", {{"ageBand", "adult"}});
  const auto indices = answers.send(wiring, "get_current_indices");
  ASSERT_TRUE(held.wait_for_held_calls(1)) << "no command reached the keyring";
  ASSERT_TRUE(answers.wait_for(indices)) << "the live reading did not answer";
  EXPECT_EQ(answers[indices].error(), "Consenso non ancora dato");
  held.let_go();
  ASSERT_TRUE(wiring.drain()) << "the commands did not all answer";
  EXPECT_EQ(answers.order(), (std::vector<std::size_t>{indices, session, consent}));
}

// Start-up's steps run before any command: nothing goes ahead of the
// loading of the configuration, even while it moves old tokens into a
// keyring that prompts; the live reading may go ahead of the monitor's
// start while it waits on the keyring.
TEST_F(LocalOrder, StartUpComesFirstAndOnlyTheMonitorsStartIsPassed) {
  store.remove("pemo", "session");
  testing::write_bytes(
      wiring.config_file(),
      R"({"supabase_url":"https://proj.example.co","supabase_anon_key":"anon-key",)"
      R"("consent_given":true,"age_band":"adult","access_token":"old.a.b","refresh_token":"old-r"})");
  held.hold();
  queue_start_up(
      wiring.queue(), wiring.env, wiring.credentials(), wiring.state, [&] { wiring.start_monitor(); },
      wiring.diagnostics);
  const auto indices = answers.send(wiring, "get_current_indices");
  const auto config = answers.send(wiring, "get_config");
  ASSERT_TRUE(held.wait_for_held_calls(1)) << "the old tokens' move never reached the keyring";
  EXPECT_FALSE(answers[indices].answered());
  held.let_one_go();
  ASSERT_TRUE(held.wait_for_held_calls(2)) << "the monitor's start never read the session";
  ASSERT_TRUE(answers.wait_for(indices)) << "the live reading did not answer";
  EXPECT_TRUE(answers[indices].value()) << answers[indices].error().value_or("");
  EXPECT_FALSE(answers[config].answered());

  held.let_go();
  ASSERT_TRUE(wiring.drain()) << "the commands did not all answer";
  EXPECT_EQ(answers.order(), (std::vector<std::size_t>{indices, config}));
  EXPECT_EQ((*answers[config].value())["consent_given"], true);
  EXPECT_TRUE(wiring.state.monitoring_started);
  EXPECT_EQ(store.get("pemo", "session"), R"({"access_token":"old.a.b","refresh_token":"old-r"})");
}

}  // namespace
}  // namespace pemo
