/*
 * Checks the default permission list and the checks run against it. It covers how many grants each
 * plugin gets and which combinations of command, window, page origin and opener URL pass
 * check_platform_command. It also covers the wildcard matching used for opener URL patterns. Each
 * test takes a fresh list from default_permission_list.
 */
#include "manifest/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pemo {
namespace {

using nlohmann::json;

// Keys have the form plugin:<name>|<command>, and the name is cut between the 7-character prefix
// and the bar: plugin:window|title gives window. The per-plugin counts add up to the 120 grants,
// each a single entry restricted to local pages and the main window.
TEST(PermissionList, HoldsTheResolvedDefaultGrants) {
  const auto list = default_permission_list();
  EXPECT_EQ(list.allowed.size(), 120u);
  EXPECT_TRUE(list.denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& [key, entries] : list.allowed) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].local_only);
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"accessibility", 1},
                                                    {"app", 8},
                                                    {"autostart", 3},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"notification", 16},
                                                    {"opener", 2},
                                                    {"path", 8},
                                                    {"process", 2},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"updater", 4},
                                                    {"webview", 4},
                                                    {"window", 28}}));
  EXPECT_EQ(list.opener_url_patterns,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// One call to check_platform_command: own_page says whether the call comes from the app's own
// page, and allowed is the expected outcome.
struct CheckCase {
  const char* command;
  const char* window;
  bool own_page;
  json args;
  bool allowed;
};

// A command passes only if it is granted, comes from the main window and comes from the app's own
// page. open_url also needs a url argument matching one of the opener patterns, so a file URL or a
// missing url is refused.
TEST(PermissionList, ChecksCommandWindowOriginAndOpenerUrl) {
  const auto list = default_permission_list();
  const CheckCase cases[] = {
      {"plugin:window|title", "main", true, json::object(), true},
      {"plugin:window|set_size", "main", true, json::object(), false},
      {"plugin:window|close", "main", true, json::object(), false},
      {"plugin:opener|open_path", "main", true, json::object(), false},
      {"plugin:opener|open_url", "main", true, {{"url", "mailto:a@b.it"}}, true},
      {"plugin:opener|open_url", "main", true, {{"url", "https://pemo.app/x"}}, true},
      {"plugin:opener|open_url", "main", true, {{"url", "file:///etc/passwd"}}, false},
      {"plugin:opener|open_url", "main", true, json::object(), false},
      {"plugin:app|version", "other", true, json::object(), false},
      {"plugin:app|version", "main", false, json::object(), false},
      {"plugin:updater|check", "main", true, json::object(), true},
      {"plugin:process|restart", "main", true, json::object(), true},
      {"plugin:webview|create_webview", "main", true, json::object(), false},
      {"plugin:accessibility|announce", "main", true, {{"message", "x"}}, true},
      {"plugin:accessibility|announce", "main", false, {{"message", "x"}}, false},
      {"plugin:accessibility|announce", "other", true, {{"message", "x"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_platform_command(list, c.command, c.window, c.own_page, c.args).ok(), c.allowed)
        << c.command << " " << c.args.dump() << " from " << c.window;
  }
}

// A star matches any run of characters, including none, and the pattern must cover the whole text:
// a*c fails on abcd because of the trailing d.
TEST(WildcardMatch, StarsMatchAnyRun) {
  EXPECT_TRUE(wildcard_match("https://*", "https://"));
  EXPECT_TRUE(wildcard_match("a*b*c", "axxbyyc"));
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_FALSE(wildcard_match("https://*", "http://x"));
  EXPECT_FALSE(wildcard_match("a*c", "abcd"));
}

}  // namespace
}  // namespace pemo
