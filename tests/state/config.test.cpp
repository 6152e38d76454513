/*
 * Tests the app configuration: reading its JSON text in object or four-element array form,
 * converting a JSON value, writing the indented file form and the compact page form, and filling
 * blank values with build defaults. Other tests cover finding the config and state folders from
 * HOME and XDG variables, whole-file writes that survive failures and concurrency, removing
 * temporaries left by killed writers, and moving legacy tokens from the config file into a
 * credential store. File tests run in a temporary folder with a fake environment, so the real home
 * is never touched. Migration tests add an in-memory credential store and clear the cached session
 * around each test.
 */
#include "state/config.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "build_settings.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "state/session.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

using testing::FileSizeLimit;
using testing::read_bytes;
using testing::write_bytes;

// Builds an AppConfig in field order: url, anon key, consent, then an optional age band.
AppConfig cfg(std::string url, std::string key, bool consent, std::optional<std::string> age = std::nullopt) {
  return AppConfig{std::move(url), std::move(key), consent, std::move(age)};
}

// For example, 3 gives '[[[]]]'.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An otherwise valid object whose extra member nests `levels` arrays, so the
// whole text is nested levels + 1 deep.
std::string object_with_depth(int total_levels) {
  // The outer object adds one level, so object_with_depth(127) nests 127 deep in total.
  return R"({"supabase_url":"a","supabase_anon_key":"b","consent_given":true,"x":)" +
         nested_arrays(total_levels - 1) + "}";
}

// error_part only has to occur somewhere in the error; the empty default matches any error.
struct ReaderCase {
  const char* name;
  std::string text;
  std::optional<AppConfig> expected;  // none: rejected
  std::string error_part = "";
};

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, AcceptsOrRejects) {
  const auto& c = GetParam();
  const auto result = parse_app_config(c.text);
  if (c.expected) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, *c.expected);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
}

const std::string kFull =
    R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true,"age_band":"adult"})";

// Depth 127 is accepted and 128 refused with a recursion limit error; a byte-order mark, form
// feed, no-break space or trailing text makes the whole text invalid, and duplicates are found
// after key escapes are decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTest,
    ::testing::Values(
        ReaderCase{"object", kFull, cfg("u", "k", true, "adult")},
        ReaderCase{"any_order_and_white_space",
                   " \t\r\n{ \"age_band\" : null ,\"consent_given\":false, \"supabase_anon_key\":\"k\","
                   "\"supabase_url\":\"u\"}\n\t ",
                   cfg("u", "k", false)},
        ReaderCase{"no_age_band", R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true})",
                   cfg("u", "k", true)},
        ReaderCase{"extra_members_skipped",
                   R"({"access_token":"t","supabase_url":"u","x":{"a":[1,{"b":null}],"a":2},"x":3,)"
                   R"("supabase_anon_key":"k","consent_given":false,"refresh_token":7})",
                   cfg("u", "k", false)},
        ReaderCase{"escaped_keys_and_values",
                   R"({"supabase\u005furl":"\u00e8\/\"","supabase_anon_key":" k ","consent_given":true,)"
                   R"("age_band":"14_17"})",
                   cfg("\xC3\xA8/\"", " k ", true, "14_17")},
        ReaderCase{"any_age_band_text", R"(["u","k",true,"qualunque"])", cfg("u", "k", true, "qualunque")},
        ReaderCase{"array_of_3", R"(["a","b",true])", cfg("a", "b", true)},
        ReaderCase{"array_of_4_null", R"(["a","b",false,null])", cfg("a", "b", false)},
        ReaderCase{"depth_127", object_with_depth(127), cfg("a", "b", true)},
        ReaderCase{"empty", "", std::nullopt}, ReaderCase{"only_white_space", " \n", std::nullopt},
        ReaderCase{"truncated", R"({"supabase_url":"u","supabase_anon_key":"k","consent_)", std::nullopt},
        ReaderCase{"not_json", "supabase_url=u", std::nullopt},
        ReaderCase{"byte_order_mark", "\xEF\xBB\xBF" + kFull, std::nullopt, "byte-order mark"},
        ReaderCase{"trailing_character", kFull + "x", std::nullopt},
        ReaderCase{"trailing_value", kFull + kFull, std::nullopt},
        ReaderCase{"form_feed_around", kFull + "\f", std::nullopt},
        ReaderCase{"no_break_space_around", "\xC2\xA0" + kFull, std::nullopt},
        ReaderCase{"duplicate_field",
                   R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true,"supabase_url":"v"})",
                   std::nullopt, "duplicate field `supabase_url`"},
        ReaderCase{"duplicate_escaped",
                   R"({"age_band":null,"supabase_url":"u","supabase_anon_key":"k","consent_given":true,)"
                   R"("age\u005fband":null})",
                   std::nullopt, "duplicate field `age_band`"},
        ReaderCase{"missing_consent", R"({"supabase_url":"u","supabase_anon_key":"k"})", std::nullopt,
                   "missing field `consent_given`"},
        ReaderCase{"missing_first_named", R"({"consent_given":true})", std::nullopt,
                   "missing field `supabase_url`"},
        ReaderCase{"array_of_2", R"(["a","b"])", std::nullopt,
                   "invalid length 2, expected struct AppConfig with 4 elements"},
        ReaderCase{"array_of_5", R"(["a","b",true,null,1])", std::nullopt,
                   "invalid length 5, expected struct AppConfig with 4 elements"},
        ReaderCase{"url_number", R"({"supabase_url":5,"supabase_anon_key":"k","consent_given":true})",
                   std::nullopt, "expected a string"},
        ReaderCase{"consent_text", R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":"true"})",
                   std::nullopt, "expected a boolean"},
        ReaderCase{"consent_null", R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":null})",
                   std::nullopt, "expected a boolean"},
        ReaderCase{"age_band_number",
                   R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true,"age_band":18})",
                   std::nullopt, "expected a string"},
        ReaderCase{"array_wrong_type", R"(["a",true,true])", std::nullopt, "expected a string"},
        ReaderCase{"string", R"("config")", std::nullopt, "expected struct AppConfig"},
        ReaderCase{"number", "42", std::nullopt, "expected struct AppConfig"},
        ReaderCase{"null", "null", std::nullopt, "expected struct AppConfig"},
        ReaderCase{"depth_128", object_with_depth(128), std::nullopt, "recursion limit"},
        ReaderCase{"array_depth_128", nested_arrays(128), std::nullopt, "recursion limit"},
        ReaderCase{"bad_utf8", "[\"\xFF\",\"k\",true]", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  const char* name;
  nlohmann::json value;
  std::optional<AppConfig> expected;
  std::string error = "";
};

// Unlike the text reader cases, here the whole error must equal the expected message; extra
// members such as tokens are ignored.
TEST(AppConfigFromValue, ReadsTheSaveConfigArgument) {
  using nlohmann::json;
  const std::vector<ValueCase> cases = {
      {"object_with_page_extras",
       json{{"supabase_url", "u/"},
            {"supabase_anon_key", " k "},
            {"consent_given", false},
            {"access_token", "1"},
            {"refresh_token", ""}},
       cfg("u/", " k ", false)},
      {"array_of_3", json::array({"a", "b", true}), cfg("a", "b", true)},
      {"array_of_4", json::array({"a", "b", true, "adult"}), cfg("a", "b", true, "adult")},
      {"array_of_5", json::array({"a", "b", true, nullptr, nullptr}), std::nullopt,
       "invalid length 5, expected struct AppConfig with 4 elements"},
      {"array_of_1", json::array({"a"}), std::nullopt,
       "invalid length 1, expected struct AppConfig with 4 elements"},
      {"missing_key", json{{"supabase_url", "u"}, {"consent_given", true}}, std::nullopt,
       "missing field `supabase_anon_key`"},
      {"wrong_type", json{{"supabase_url", "u"}, {"supabase_anon_key", "k"}, {"consent_given", 1}},
       std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {"boolean", json(true), std::nullopt, "invalid type: boolean `true`, expected struct AppConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = app_config_from_value(c.value);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ConfigText, FileFormIsExact) {
  const auto config =
      cfg("https://x.example/a\"b\\c", "\b\t\n\f\r\x01\x1f\x7f", true, "\xC3\xA8\xE2\x82\xAC");
  EXPECT_EQ(config_file_text(config),
            "{\n"
            "  \"supabase_url\": \"https://x.example/a\\\"b\\\\c\",\n"
            "  \"supabase_anon_key\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\n"
            "  \"consent_given\": true,\n"
            "  \"age_band\": \"\xC3\xA8\xE2\x82\xAC\"\n"
            "}");
  EXPECT_EQ(config_file_text(cfg("", "", false)),
            "{\n  \"supabase_url\": \"\",\n  \"supabase_anon_key\": \"\",\n  \"consent_given\": false,\n"
            "  \"age_band\": null\n}");
}

TEST(ConfigText, PageFormIsCompact) {
  // The compact form has no spaces, keeps a newline as the \n escape, and always includes
  // age_band, as null when absent.
  EXPECT_EQ(app_config_to_json(cfg("u/", " k\n", false)),
            R"({"supabase_url":"u/","supabase_anon_key":" k\n","consent_given":false,"age_band":null})");
  EXPECT_EQ(app_config_to_json(cfg("u", "k", true, "14_17")),
            R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true,"age_band":"14_17"})");
}

TEST(ConfigText, WrittenTextReadsBack) {
  // Unusual but valid text, including an empty age band that stays empty rather than becoming
  // null, survives a write and a read.
  const auto config = cfg(" \xE2\x80\xA8url\x02", "\"k\"", true, "");
  const auto back = parse_app_config(config_file_text(config));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, config);
}

TEST(ConfigDefaults, OnlyBlankValuesAreReplaced) {
  const std::string url = build::kBackendUrl;
  const std::string key = build::kBackendAnonKey;
  // Blank means empty or only white space, including the multi-byte spaces in the second case; the
  // third case's key is not treated as blank and is kept, and so is the padded ' u '.
  EXPECT_EQ(apply_config_defaults(cfg("", "", true, "adult")), cfg(url, key, true, "adult"));
  EXPECT_EQ(apply_config_defaults(cfg(" \t\xC2\xA0\xE3\x80\x80", "k", false)), cfg(url, "k", false));
  EXPECT_EQ(apply_config_defaults(cfg(" u ", "\xE2\x80\x8B", false)), cfg(" u ", "\xE2\x80\x8B", false));
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // HOME and XDG_CONFIG_HOME both point inside the temporary folder, so the config lands under
  // xdg.
  ConfigFileTest() {
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
  }
  std::filesystem::path folder() const { return tmp.path() / "xdg" / "com.belnox.pemo"; }
  std::filesystem::path file() const { return folder() / "config.json"; }
  AppConfig defaults() const { return apply_config_defaults(AppConfig{}); }

  testing::TempFolder tmp;
  testing::FakeEnvironment env;
};

TEST_F(ConfigFileTest, FolderComesFromTheEnvironment) {
  EXPECT_EQ(*config_path(env), file());
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, the same as when it is unset;
  // with no HOME at all the folder is unknown, loading falls back to defaults, and writing fails.
  env.set("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(*config_folder(env), tmp.path() / "home" / ".config" / "com.belnox.pemo");
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(*config_folder(env), tmp.path() / "home" / ".config" / "com.belnox.pemo");
  env.unset("HOME");
  EXPECT_FALSE(config_folder(env).ok());
  EXPECT_EQ(load_config(env), defaults());
  EXPECT_FALSE(write_config(env, defaults()).ok());
}

TEST_F(ConfigFileTest, StateFolderComesFromTheEnvironment) {
  // The state folder falls back to HOME/.local/state when XDG_STATE_HOME is unset or relative, and
  // fails with a fixed message when HOME is unset.
  const auto fallback = tmp.path() / "home" / ".local" / "state" / "com.belnox.pemo";
  EXPECT_EQ(*state_folder(env), fallback);
  env.set("XDG_STATE_HOME", (tmp.path() / "state").string());
  EXPECT_EQ(*state_folder(env), tmp.path() / "state" / "com.belnox.pemo");
  env.set("XDG_STATE_HOME", "relative/dir");
  EXPECT_EQ(*state_folder(env), fallback);
  env.unset("HOME");
  ASSERT_FALSE(state_folder(env).ok());
  EXPECT_EQ(state_folder(env).error(), "cartella di stato sconosciuta: HOME non impostata");
}

TEST_F(ConfigFileTest, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
  // Loading without a file returns the build defaults with consent false and creates the folder,
  // but never writes a file.
  const auto config = load_config(env);
  EXPECT_EQ(config, cfg(build::kBackendUrl, build::kBackendAnonKey, false));
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigFileTest, BlankValuesTakeDefaultsInMemoryOnly) {
  const std::string stored =
      R"({"supabase_url":"  ","supabase_anon_key":" key ","consent_given":true,"age_band":"adult"})";
  // Blank values are replaced only in the loaded result; the stored bytes stay exactly as written.
  write_bytes(file(), stored);
  EXPECT_EQ(load_config(env), cfg(build::kBackendUrl, " key ", true, "adult"));
  EXPECT_EQ(read_bytes(file()), stored);
}

TEST_F(ConfigFileTest, UnreadableFilesGiveDefaultsAndStayUntouched) {
  // Each unreadable file gives the defaults on load and is not rewritten.
  const std::vector<std::string> files = {
      "",
      R"({"supabase_url":"u","supabase_anon_key":"k","consent_g)",
      "not json",
      R"({"supabase_url":"u","supabase_anon_key":"k"})",
      R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true,"age_band":3})",
      "\xEF\xBB\xBF" + kFull,
      kFull + "\n}",
      R"([1,2,3])",
  };
  for (const auto& bytes : files) {
    SCOPED_TRACE(bytes);
    write_bytes(file(), bytes);
    EXPECT_EQ(load_config(env), defaults());
    EXPECT_EQ(read_bytes(file()), bytes);
  }
}

TEST_F(ConfigFileTest, WriteReplacesTheWholeFile) {
  // Unknown members and an old access token are dropped: the file becomes exactly
  // config_file_text, and no temporary file is left behind.
  write_bytes(file(), R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true,"extra":1,)"
                      R"("access_token":"old"})");
  const auto config = cfg("https://a.example/", " k ", true, "14_17");
  ASSERT_TRUE(write_config(env, config).ok());
  EXPECT_EQ(read_bytes(file()), config_file_text(config));
  EXPECT_EQ(read_bytes(file()).back(), '}');
  EXPECT_EQ(load_config(env), config);
  EXPECT_EQ(testing::file_names(folder()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFileIntact) {
  const auto old_config = cfg("https://old.example", "old-key", true, "adult");
  ASSERT_TRUE(write_config(env, old_config).ok());
  const auto old_bytes = read_bytes(file());
  {
    // The disk fills up while the new text is being written, before it could
    // take the old file's place (past the bytes all texts share).
    FileSizeLimit limit(32);
    const auto result = write_config(env, cfg("https://new.example", std::string(500, 'k'), false));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
  }
  // The old bytes survive and no partial temporary remains, so the new text is written to a
  // separate file that only replaces config.json when complete.
  EXPECT_EQ(read_bytes(file()), old_bytes);
  EXPECT_EQ(load_config(env), old_config);
  EXPECT_EQ(testing::file_names(folder()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, FolderThatCannotBeCreatedFailsWrites) {
  // A regular file at xdg makes the folder impossible to create; the error must name the folder.
  write_bytes(tmp.path() / "xdg", "a file where the folder should be");
  const auto result = write_config(env, defaults());
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("com.belnox.pemo"), std::string::npos) << result.error();
  EXPECT_EQ(load_config(env), defaults());
}

TEST_F(ConfigFileTest, ConcurrentWritersLeaveOneWholeRecord) {
  // Eight threads write 20 times each; the final file must parse as exactly one of the eight
  // records, never a mix, with no temporary left.
  std::vector<AppConfig> records;
  for (int i = 0; i < 8; ++i)
    records.push_back(cfg("https://" + std::to_string(i) + ".example", "k", i % 2 == 0));
  std::vector<std::thread> writers;
  for (const auto& record : records) {
    writers.emplace_back([&] {
      for (int n = 0; n < 20; ++n) EXPECT_TRUE(write_config(env, record).ok());
    });
  }
  for (auto& writer : writers) writer.join();
  const auto final_config = parse_app_config(read_bytes(file()));
  ASSERT_TRUE(final_config.ok()) << final_config.error();
  EXPECT_NE(std::find(records.begin(), records.end(), *final_config), records.end());
  EXPECT_EQ(testing::file_names(folder()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, StartUpRemovesTemporariesOfKilledWriters) {
  const AppConfig config = cfg("https://a.example", "k", true);
  ASSERT_TRUE(write_config(env, config).ok());
  // Removed are regular files named config.json. plus exactly six ASCII letters or digits; other
  // suffix lengths, a hyphen, other prefixes, and a directory are kept.
  for (const char* name : {"config.json.AB12cd", "config.json.zzzzzz", "config.json.000000"})
    write_bytes(folder() / name, "{\n  \"supabase_url\": \"half");
  std::vector<std::string> kept = {"config.json.bak",   "config.json.ABCDEFG", "config.json.AB-2cd",
                                   "other.json.AB12cd", "xconfig.json.AB12cd", "config.json.12345"};
  for (const auto& name : kept) write_bytes(folder() / name, "kept");
  // A folder that happens to have such a name is not ours to remove.
  std::filesystem::create_directory(folder() / "config.json.abcdef");
  kept.insert(kept.end(), {"config.json", "config.json.abcdef"});

  remove_stale_config_temporaries(env);
  auto names = testing::file_names(folder());
  std::sort(names.begin(), names.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
  EXPECT_EQ(load_config(env), config);

  env.unset("HOME");
  env.unset("XDG_CONFIG_HOME");
  remove_stale_config_temporaries(env);  // no folder: nothing to do
}

// Adds an in-memory credential store, and clears the cached session before and after each test so
// that no session carries over between tests.
class MigrationTest : public ConfigFileTest {
 protected:
  void SetUp() override { clear_cached_session(); }
  void TearDown() override { clear_cached_session(); }

  // Runs the migration and returns what it wrote to its error stream; empty means success or
  // nothing to move.
  std::string migrate() {
    std::ostringstream err;
    migrate_legacy_tokens(env, store, err);
    return err.str();
  }
  std::optional<std::string> stored_session() const { return store.get("pemo", "session"); }

  testing::MemoryCredentialStore store;
};

// A legacy file with both tokens; its blank url takes the build default when the file is
// rewritten.
const std::string kLegacy =
    R"({"supabase_url":"","supabase_anon_key":"k","consent_given":true,"age_band":"adult",)"
    R"("access_token":" acc ","refresh_token":"ref"})";

TEST_F(MigrationTest, MovesTokensIntoTheStoreAndRewritesTheFile) {
  write_bytes(file(), kLegacy);
  EXPECT_EQ(migrate(), "");
  // The tokens are stored under 'pemo'/'session' as compact JSON with their exact text, the file
  // is rewritten without them, and the cached session stays empty.
  EXPECT_EQ(stored_session(), R"({"access_token":" acc ","refresh_token":"ref"})");
  EXPECT_EQ(read_bytes(file()), config_file_text(cfg(build::kBackendUrl, "k", true, "adult")));
  EXPECT_EQ(cached_session(), std::nullopt);
  // Done once: the next start finds nothing to move.
  EXPECT_EQ(migrate(), "");
  // writes() counts store writes: the second run found no tokens, so only one write took place.
  EXPECT_EQ(store.writes(), 1);
}

TEST_F(MigrationTest, TokensInAFileThatIsNoConfigLeaveTheDefaults) {
  // An empty access token is still moved alongside a non-blank refresh token; since the file has
  // no config fields, it is rewritten with the defaults.
  write_bytes(file(), R"({"access_token":"","refresh_token":"r"})");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(stored_session(), R"({"access_token":"","refresh_token":"r"})");
  EXPECT_EQ(read_bytes(file()), config_file_text(defaults()));
}

TEST_F(MigrationTest, StoreFailureLeavesTheFileForTheNextStart) {
  write_bytes(file(), kLegacy);
  // A write failure and an unavailable store each give one stderr line and leave both file and
  // store unchanged, so the next start tries again.
  store.fail_writes("Locked");
  EXPECT_EQ(migrate(),
            "pemo: migrazione token legacy al keychain fallita: "
            "scrittura token nel keychain fallita: Locked\n");
  store.set_unavailable("Could not connect: No such file or directory");
  EXPECT_EQ(migrate(),
            "pemo: migrazione token legacy al keychain fallita: "
            "keychain non disponibile: Could not connect: No such file or directory\n");
  EXPECT_EQ(read_bytes(file()), kLegacy);
  EXPECT_EQ(stored_session(), std::nullopt);
}

TEST_F(MigrationTest, RewriteFailureIsReportedWithTheTokensStored) {
  write_bytes(file(), kLegacy);
  std::string err;
  {
    FileSizeLimit limit(32);
    err = migrate();
  }
  // The rewrite fails after the tokens are stored: the message starts with the fixed prefix, never
  // includes token text, and the old file is left as it was.
  EXPECT_EQ(err.rfind("pemo: rimozione token legacy da config.json fallita: ", 0), 0u) << err;
  EXPECT_EQ(err.find("acc"), std::string::npos);
  EXPECT_EQ(stored_session(), R"({"access_token":" acc ","refresh_token":"ref"})");
  EXPECT_EQ(read_bytes(file()), kLegacy);
}

TEST_F(MigrationTest, NothingToMove) {
  // Nothing moves when tokens are absent, an access token is not text beside a blank refresh
  // token, both are blank, the file is an array, or the JSON is cut short.
  const std::vector<std::string> files = {
      R"({"supabase_url":"u","supabase_anon_key":"k","consent_given":true})",
      R"({"access_token":12,"refresh_token":"  "})",
      R"({"access_token":" ","refresh_token":"\u3000"})",
      R"(["access_token","refresh_token",true])",
      R"({"access_token":"tok")",
  };
  for (const auto& bytes : files) {
    SCOPED_TRACE(bytes);
    write_bytes(file(), bytes);
    EXPECT_EQ(migrate(), "");
    EXPECT_EQ(read_bytes(file()), bytes);
  }
  // With no file at all, migration creates none and never writes to the store.
  std::filesystem::remove(file());
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(store.writes(), 0);
}

}  // namespace
}  // namespace pemo
