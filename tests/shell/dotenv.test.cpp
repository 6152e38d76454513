/*
 * Tests the dotenv reader at two levels. A table of input texts goes to parse_dotenv, and each
 * result is compared with the exact ordered pairs expected; parsing stops at the first bad line
 * and keeps only the pairs before it. File cases give each test its own temporary tree and drive
 * load_dotenv and find_dotenv from a start folder.
 */
#include "shell/dotenv.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace pemo {
namespace {

// One table row: name becomes the test's suffix, text is the whole input, expected is the pairs in
// order.
struct ParseCase {
  const char* name;
  const char* text;
  EnvPairs expected;
};

class DotenvParse : public ::testing::TestWithParam<ParseCase> {};

// The whole EnvPairs is compared, so an extra, missing or reordered pair fails as well as a wrong
// value.
TEST_P(DotenvParse, Reads) { EXPECT_EQ(parse_dotenv(GetParam().text), GetParam().expected); }

// In "stops_at_bad_key", A=1 is kept, 9X is rejected, and B=3 after it is never read. The lambda
// names each instance after its case, so names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, DotenvParse,
    ::testing::Values(
        ParseCase{"plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
        ParseCase{"comments_and_blanks", "# c\n\n  \nA=1 # trailing\n", {{"A", "1"}}},
        ParseCase{
            "export_and_spaces", "export FOCUS_DWELL_REF_MS = 9000\n", {{"FOCUS_DWELL_REF_MS", "9000"}}},
        ParseCase{"single_quotes_literal", "A='x\\ny #z'\n", {{"A", "x\\ny #z"}}},
        ParseCase{"double_quotes_escapes", "A=\"a\\\"b\\nc\"\n", {{"A", "a\"b\nc"}}},
        ParseCase{"double_quotes_multiline", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
        ParseCase{"empty_value", "A=\nB=2\n", {{"A", ""}, {"B", "2"}}},
        ParseCase{"hash_inside_value", "A=x#y\n", {{"A", "x#y"}}},
        ParseCase{"crlf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        ParseCase{"stops_at_line_without_equals", "A=1\nnot a pair\nB=2\n", {{"A", "1"}}},
        ParseCase{"stops_at_bad_key", "A=1\n9X=2\nB=3\n", {{"A", "1"}}},
        ParseCase{"stops_at_unterminated_quote", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}},
        ParseCase{"stops_at_text_after_quote", "A='x' y\nB=2\n", {}},
        ParseCase{"stops_at_unknown_escape", "A=\"\\q\"\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the test name, so each test in a run gets a
    // separate tree.
    root_ = std::filesystem::temp_directory_path() /
            ("pemo-dotenv-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes leftovers from an earlier run with the same seed and name before creating root/a/b.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "a" / "b");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

  // env is taken by value, so each call starts from the given variables. emplace leaves any key
  // already present untouched.
  std::map<std::string, std::string> load_from(const std::filesystem::path& start,
                                               std::map<std::string, std::string> env = {}) {
    load_dotenv(start, [&](const std::string& k, const std::string& v) { env.emplace(k, v); });
    return env;
  }
  std::filesystem::path root_;
};

TEST_F(DotenvFiles, NearestAncestorWinsAndExistingVariablesKeepTheirValues) {
  write(root_ / ".env", "FAR=1\n");
  write(root_ / "a" / ".env", "NEAR=1\nKEPT=from-file\n");
  // Starting in a/b, which has no .env, only a/.env is loaded; FAR from the root file is absent.
  // KEPT keeps "from-env" because emplace does not overwrite.
  const auto env = load_from(root_ / "a" / "b", {{"KEPT", "from-env"}});
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"NEAR", "1"}, {"KEPT", "from-env"}}));
}

TEST_F(DotenvFiles, MalformedFileKeepsTheLinesBeforeTheBadOne) {
  write(root_ / ".env", "A=1\n???\nB=2\n");
  EXPECT_EQ(load_from(root_), (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST_F(DotenvFiles, AFolderNamedDotenvIsNotAFile) {
  std::filesystem::create_directories(root_ / "a" / ".env");
  const auto found = find_dotenv(root_ / "a");
  // Passes when nothing is found or the found file lies elsewhere; it only forbids returning the
  // folder a/.env.
  EXPECT_TRUE(!found || found->parent_path() != root_ / "a");
}

}  // namespace
}  // namespace pemo
