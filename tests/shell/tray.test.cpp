/*
 * Checks build_tray against a fake tray: it creates the items, assembles the menu and sets the
 * icon in that order, and stops at the first step that fails. It also fills a TrayStatus, through
 * which set_tray_status later rewrites the two status rows. handle_tray_menu is checked for what
 * each item id does to a recording desktop and how it passes on the click's activation token.
 * set_tray_tooltip is checked for reaching the icon only once it exists.
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "platform/desktop/doubles/fake_tray.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"

namespace pemo {
namespace {

using testing::FakeTray;
using Items = std::vector<FakeTray::Item>;

TEST(Tray, BuildsItemsMenuAndIconInOrder) {
  FakeTray tray;
  TrayStatus status;
  ASSERT_TRUE(build_tray(tray, tray_icon_pictures(), status, [](const std::string&) {}).ok());
  // Creation order is the three actions, then the two status rows, which start with a dash until
  // the first status arrives. The last field is false only for those two rows.
  EXPECT_EQ(tray.created(), (Items{{"show", "Mostra Pemo", true},
                                   {"selfhelp", "Mi serve una mano ora", true},
                                   {"quit", "Esci", true},
                                   {"band", "Stato: \u2014", false},
                                   {"updated", "Aggiornato: \u2014", false}}));
  const Items menu = tray.menu();
  // The menu puts the status rows first, then a separator (the item with an empty id), then the
  // actions in creation order.
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[0].id, "band");
  EXPECT_EQ(menu[1].id, "updated");
  EXPECT_EQ(menu[2].id, "");  // separator
  EXPECT_EQ(menu[3].id, "show");
  EXPECT_EQ(menu[4].id, "selfhelp");
  EXPECT_EQ(menu[5].id, "quit");
  EXPECT_EQ(tray.icon_id(), "pemo-tray");
  EXPECT_EQ(tray.tooltip(), "Pemo \u2014 monitoraggio non attivo");
  // The art at each panel size and its double, from the window icon's drawing.
  using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(tray.icon_sizes(),
            (Sizes{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {44, 44}, {48, 48}, {64, 64}, {96, 96}}));
  // Each picture takes four bytes per pixel, so the total is four times the summed areas. For
  // example, 16x16 gives 1024 bytes and 96x96 gives 36864.
  EXPECT_EQ(tray.icon_bytes(),
            4u * (16 * 16 + 22 * 22 + 24 * 24 + 32 * 32 + 44 * 44 + 48 * 48 + 64 * 64 + 96 * 96));
  // The first picture carries the same RGBA bytes as the default window icon.
  EXPECT_EQ(tray_icon_pictures().front().rgba, default_icon().rgba);
}

TEST(Tray, FirstFailingStepIsReturned) {
  // Each step is made to fail in turn. Whichever one fails, the error mentions failed and no icon
  // id is set.
  for (const char* step : {"item:show", "item:updated", "separator", "menu", "icon"}) {
    FakeTray tray;
    tray.fail_at = step;
    TrayStatus status;
    auto st = build_tray(tray, tray_icon_pictures(), status, [](const std::string&) {});
    ASSERT_FALSE(st.ok()) << step;
    EXPECT_NE(st.error().find("failed"), std::string::npos);
    EXPECT_FALSE(tray.icon_id().has_value());
  }
}

TEST(Tray, SetTrayStatusWritesTheRowsExactly) {
  FakeTray tray;
  TrayStatus status;
  ASSERT_TRUE(build_tray(tray, tray_icon_pictures(), status, [](const std::string&) {}).ok());
  struct Case {
    std::string band, updated, row1, row2;
  } cases[] = {{"Sereno", "Aggiornato adesso", "Stato: Sereno", "Aggiornato adesso"},
               {"", "", "Stato: ", ""},
               {"  A rischio ", " x ", "Stato:   A rischio ", " x "}};
  for (const auto& c : cases) {
    set_tray_status(status, c.band, c.updated);
    EXPECT_EQ(tray.menu()[0].text, c.row1);
    EXPECT_EQ(tray.menu()[1].text, c.row2);
  }
  TrayStatus empty;  // before setup: nothing to write, no failure
  set_tray_status(empty, "Sereno", "x");
}

TEST(Tray, MenuActions) {
  struct Case {
    const char* id;
    bool has_window;
    std::vector<std::string> calls;
    std::size_t events;
    std::optional<int> exit;
  } cases[] = {
      {"show", true, {"present"}, 0, std::nullopt},
      {"show", false, {}, 0, std::nullopt},
      {"selfhelp", true, {"present"}, 1, std::nullopt},
      {"selfhelp", false, {}, 1, std::nullopt},
      {"quit", true, {}, 0, 0},
      {"band", true, {}, 0, std::nullopt},
  };
  // Each case starts from a fresh desktop and a tray holding a click token. show and selfhelp
  // present the window only if one exists, and selfhelp also emits self-help with a null payload
  // either way. quit exits with code 0, and a status row does nothing.
  for (const auto& c : cases) {
    testing::RecordingDesktop desktop;
    desktop.has_window = c.has_window;
    FakeTray tray;
    tray.activation_token = "token-of-the-click";
    handle_tray_menu(c.id, desktop, tray);
    EXPECT_EQ(desktop.calls(), c.calls) << c.id;
    // The host's token for this click goes with the window, and is not
    // left for a later click whatever the item.
    if (!c.calls.empty()) {
      EXPECT_EQ(desktop.presented_tokens(), std::vector<std::string>{"token-of-the-click"}) << c.id;
    }
    EXPECT_EQ(tray.take_activation_token(), "") << c.id;
    ASSERT_EQ(desktop.events().size(), c.events) << c.id;
    if (c.events) {
      EXPECT_EQ(desktop.events()[0].first, "self-help");
      EXPECT_TRUE(desktop.events()[0].second.is_null());
    }
    EXPECT_EQ(desktop.exit_code(), c.exit) << c.id;
  }
}

// With no token on the tray, the window is still presented, with an empty token.
TEST(Tray, WithoutAHostTokenTheWindowComesWithNone) {
  testing::RecordingDesktop desktop;
  FakeTray tray;
  handle_tray_menu("show", desktop, tray);
  EXPECT_EQ(desktop.presented_tokens(), std::vector<std::string>{""});
}

// An emit failure is not returned to the caller. It is written to standard error, with the
// desktop's own error text after the prefix.
TEST(Tray, SelfHelpEmitFailureIsReportedOnStandardError) {
  testing::RecordingDesktop desktop;
  desktop.fail_emit = true;
  ::testing::internal::CaptureStderr();
  FakeTray tray;
  handle_tray_menu("selfhelp", desktop, tray);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pemo: emit evento self-help fallito: emit failed\n");
}

TEST(Tray, TooltipGoesToTheIconFoundById) {
  FakeTray tray;
  // Before build_tray there is no icon to find by id, so this text is dropped without failing. The
  // build then sets its own tooltip, which the next call replaces.
  set_tray_tooltip(tray, "ignored before the icon exists");
  TrayStatus status;
  ASSERT_TRUE(build_tray(tray, tray_icon_pictures(), status, [](const std::string&) {}).ok());
  set_tray_tooltip(tray, "Pemo \u2014 monitoraggio attivo");
  EXPECT_EQ(tray.tooltip(), "Pemo \u2014 monitoraggio attivo");
}

}  // namespace
}  // namespace pemo
