/*
 * Tests the sway helpers with literal JSON and hand-built windows. parse_sway_tree flattens a
 * layout tree into SwayWindow records in document order, reading wrong-kind fields as defaults and
 * walking deep trees. sway_window_of picks the container a toplevel belongs to from its clue.
 * parse_sway_command_reply turns a RUN_COMMAND reply into success, failure or no answer.
 */
#include "platform/activity/wayland/sway_tree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pemo {
namespace {

TEST(SwayTree, ReadsTheWindowsOfATreeInOrder) {
  // Nodes 1 to 4 are not returned: the root, the output, the workspace and a plain con. The tiled
  // windows 7 and 8 come before the floating 9.
  const auto windows = parse_sway_tree(R"({"id":1,"type":"root","nodes":[
    {"id":2,"type":"output","nodes":[
      {"id":3,"type":"workspace","focused":false,"nodes":[
        {"id":4,"type":"con","nodes":[
          {"id":7,"name":"vim","app_id":"foot","pid":100,"focused":true,
           "rect":{"x":0,"y":30,"width":640,"height":690},"nodes":[]}]},
        {"id":8,"name":"htop","app_id":"foot","pid":101,"rect":{"x":640,"y":30,"width":640,"height":690}}],
       "floating_nodes":[
        {"id":9,"name":"ciao","app_id":null,"pid":102,"window_properties":{"class":"Xmessage"},
         "rect":{"x":500,"y":100,"width":300,"height":200}}]}]}]})");
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 3u);
  const SwayWindow& vim = (*windows)[0];
  EXPECT_EQ(vim.id, 7);
  EXPECT_EQ(vim.title, "vim");
  EXPECT_EQ(vim.app_id, "foot");
  EXPECT_EQ(vim.pid, 100u);
  EXPECT_TRUE(vim.focused);
  EXPECT_EQ((std::vector<double>{vim.x, vim.y, vim.width, vim.height}),
            (std::vector<double>{0, 30, 640, 690}));
  EXPECT_EQ((*windows)[1].id, 8);
  EXPECT_FALSE((*windows)[1].focused);
  // Window 9 has a null app_id, which reads as empty, and is known by the class in its
  // window_properties.
  const SwayWindow& x11 = (*windows)[2];
  EXPECT_EQ(x11.id, 9);
  EXPECT_EQ(x11.app_id, "");
  EXPECT_EQ(x11.x11_class, "Xmessage");
  EXPECT_TRUE(x11.answers_to("Xmessage"));
}

TEST(SwayTree, ToleratesWhatIsNotATree) {
  EXPECT_FALSE(parse_sway_tree("").has_value());
  EXPECT_FALSE(parse_sway_tree("{\"nodes\":[").has_value());
  EXPECT_FALSE(parse_sway_tree("[1,2]").has_value());
  // Fields of the wrong kind read as unknown, not as a failure.
  const auto odd = parse_sway_tree(
      R"({"nodes":[7,{"id":"x","name":3,"pid":-4,"rect":[1]},{"pid":99999999999,"focused":"yes"}]})");
  ASSERT_TRUE(odd.has_value());
  ASSERT_EQ(odd->size(), 2u);
  EXPECT_EQ((*odd)[0].id, 0);
  EXPECT_EQ((*odd)[0].title, "");
  EXPECT_EQ((*odd)[0].pid, 0u);
  EXPECT_EQ((*odd)[1].pid, 0u);
  EXPECT_FALSE((*odd)[1].focused);
  // A deep tree is walked without recursion.
  std::string deep;
  // This builds 100000 levels of nodes, and only the innermost one, id 5, carries fields.
  for (int i = 0; i < 100000; ++i) deep += R"({"nodes":[)";
  deep += R"({"id":5,"pid":1})";
  for (int i = 0; i < 100000; ++i) deep += "]}";
  const auto walked = parse_sway_tree(deep);
  ASSERT_TRUE(walked.has_value());
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_EQ((*walked)[0].id, 5);
}

TEST(SwayTree, TiesAToplevelToItsContainerNotToItsTitle) {
  // Two terminals and an XWayland window; the first terminal has the focus.
  const std::vector<SwayWindow> windows{
      {10, "vim", "foot", "", 100, 0, 0, 640, 720, true},
      {11, "htop", "foot", "", 101, 640, 0, 640, 720, false},
      {12, "ciao", "", "Xmessage", 102, 500, 100, 300, 200, false},
  };
  // toplevel holds the title, the app_id, the container already known for it if any, and how many
  // toplevels share that app_id. want is the expected container id, or none.
  struct Case {
    const char* what;
    ToplevelClue toplevel;
    std::optional<std::int64_t> want;
  };
  // A known container wins while it still exists, even over a focused window with the same title,
  // as the last case shows. When it is gone, as with 99, the answer is none rather than a title
  // match.
  const Case cases[] = {
      {"first sight: the focused window with the same app_id and title", {"vim", "foot", {}, 2}, 10},
      {"retitled between the two answers: the known container", {"vim - 2", "foot", 10, 2}, 10},
      {"retitled before the container was known, app_id shared: untold", {"vim - 2", "foot", {}, 2}, {}},
      {"retitled before the container was known, only window of its class",
       {"xmessage", "Xmessage", {}, 1},
       12},
      {"only window of its class in sway, but listed twice: untold", {"xmessage", "Xmessage", {}, 2}, {}},
      {"no app_id and no title in common: untold", {"other", "", {}, 1}, {}},
      {"the known container is gone (closing)", {"vim", "foot", 99, 2}, {}},
      {"focus moved on to the other terminal: the known container", {"htop", "foot", 11, 2}, 11},
      {"taken for the other terminal while both had one title: the focused one once titles differ",
       {"vim", "foot", 11, 2},
       10},
  };
  for (const auto& c : cases) {
    const SwayWindow* got = sway_window_of(windows, c.toplevel);
    EXPECT_EQ(got != nullptr ? std::optional<std::int64_t>(got->id) : std::nullopt, c.want) << c.what;
  }

  // Without a focused window, a title match alone is not enough; only the known container 10 is
  // found.
  std::vector<SwayWindow> unfocused = windows;
  unfocused[0].focused = false;  // a workspace has the focus
  const SwayWindow* got = sway_window_of(unfocused, {"vim", "foot", 10, 2});
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->id, 10);
  EXPECT_EQ(sway_window_of(unfocused, {"vim", "foot", {}, 2}), nullptr);
}

// sway's answer to a RUN_COMMAND: a window activated only when every command
// succeeded; criteria that match no window fail.
TEST(SwayTree, CommandReplies) {
  // true needs every entry to succeed, and any failing entry gives false. An empty array, a bare
  // object, a missing or non-boolean success, or text that is not JSON gives none.
  const struct {
    const char* reply;
    std::optional<bool> want;
  } cases[] = {
      {R"([{"success": true}])", true},
      {R"([{"success": false, "error": "No matching node."}])", false},
      {R"([{"success": true}, {"success": false, "parse_error": true, "error": "x"}])", false},
      {R"([])", std::nullopt},
      {R"({"success": true})", std::nullopt},
      {R"([{"error": "no success member"}])", std::nullopt},
      {R"([{"success": "yes"}])", std::nullopt},
      {R"([true])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sway_command_reply(c.reply), c.want) << c.reply;
}

}  // namespace
}  // namespace pemo
