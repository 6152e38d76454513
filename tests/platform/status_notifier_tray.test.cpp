#include "platform/desktop/tray/status_notifier_tray.hpp"

#include <gtest/gtest.h>

#include "platform/core/doubles/fake_clock.hpp"

namespace pemo {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StatusNotifierPixels, EachRgbaPixelBecomesArgbInNetworkOrder) {
  // Two pixels: opaque teal, then half-transparent white.
  const RgbaIcon icon{2, 1, {0x2a, 0x9d, 0x8f, 0xff, 0xff, 0xff, 0xff, 0x80}};
  const auto pixels = argb32_pixels(icon);
  ASSERT_TRUE(pixels.ok()) << pixels.error();
  EXPECT_EQ(pixels.value(), (Bytes{0xff, 0x2a, 0x9d, 0x8f, 0x80, 0xff, 0xff, 0xff}));
}

TEST(StatusNotifierPixels, DataThatDoesNotFitTheSizeIsRefused) {
  const RgbaIcon cases[] = {
      {2, 2, Bytes(15, 0)},  // one byte short
      {2, 2, Bytes(17, 0)},  // one byte over
      {0, 0, {}},            // nothing to show
      {0, 4, Bytes(16, 0)},  // no width
  };
  for (const auto& icon : cases) {
    const auto pixels = argb32_pixels(icon);
    ASSERT_FALSE(pixels.ok()) << icon.width << "x" << icon.height << " with " << icon.rgba.size();
    EXPECT_NE(pixels.error().find("immagine dell'icona non valida"), std::string::npos);
  }
}

TEST(DbusmenuLabel, ShowsTheTextAsItIs) {
  const struct {
    const char* text;
    const char* label;
  } cases[] = {
      {"Stato: Sereno", "Stato: Sereno"},
      {"", ""},
      {"Stato: a_rischio", "Stato: a__rischio"},
      {"__", "____"},
      {"_", "__"},
  };
  for (const auto& c : cases) EXPECT_EQ(dbusmenu_label(c.text), c.label) << c.text;
}

// A host's token serves the choice right after the click it came with; a
// token that waited past its lifetime is no one's.
TEST(ActivationTokenSlot, GivesTheLatestTokenOnceWhileFresh) {
  testing::FakeClock clock;
  ActivationTokenSlot slot(clock);
  EXPECT_EQ(slot.take(), "") << "none given";
  const struct {
    const char* name;
    std::int64_t wait_ms;
    const char* taken;
  } cases[] = {
      {"at once", 0, "t"},
      {"at the lifetime's end", ActivationTokenSlot::kLifetimeMs, "t"},
      {"past the lifetime", ActivationTokenSlot::kLifetimeMs + 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slot.keep("t");
    clock.advance(c.wait_ms);
    EXPECT_EQ(slot.take(), c.taken);
    EXPECT_EQ(slot.take(), "") << "taken once";
  }

  slot.keep("old");
  clock.advance(ActivationTokenSlot::kLifetimeMs);
  slot.keep("new");  // a newer click: its own lifetime
  clock.advance(ActivationTokenSlot::kLifetimeMs);
  EXPECT_EQ(slot.take(), "new");

  slot.keep("dropped");
  slot.drop();
  EXPECT_EQ(slot.take(), "");
}

}  // namespace
}  // namespace pemo
