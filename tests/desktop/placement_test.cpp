/*
 * Checks where the mini window is put on the screen and how its saved position is read and
 * written. Placement picks a monitor, takes either the saved offsets or the default corner, scales
 * to physical pixels, clamps to the work area and reports the result in logical units as well. The
 * other direction turns a physical position back into logical offsets plus a monitor name, which
 * is the form that gets saved and parsed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "desktop/placement.h"

namespace qc::desktop {
namespace {

MonitorArea area(std::string name, double scale, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return {std::move(name), scale, x, y, w, h};
}

TEST(MiniPlacement, TargetSizeCornerAndClamp) {
  const auto one = area("DP-1", 1.0, 0, 0, 1920, 1040);
  const auto two = area("HDMI-1", 2.0, 0, 0, 3840, 2120);
  const auto right = area("DP-2", 1.0, 1920, 0, 1280, 984);
  // x, y, w and h are physical pixels, while lx and ly are the physical position divided by the
  // scale. The default corner leaves 16 logical units to the top and right: 1920 - 300 - 16 = 1604
  // at scale 1, and 3840 - 600 - 32 = 3208 at scale 2, which is again 1604 logical.
  const struct {
    const char* name;
    std::vector<MonitorArea> areas;
    std::optional<std::string> primary;
    std::optional<MiniWindowPosition> saved;
    // The largest allowed position is the work area's end less the window size: on DP-2 that is
    // 1920 + 1280 - 300 = 2900 and 984 - 96 = 888. Where the window does not fit, the work area's
    // origin wins.
    std::int32_t x, y, w, h;
    double lx, ly;
  } cases[] = {
      {"default corner at scale 1", {one}, "DP-1", std::nullopt, 1604, 16, 300, 96, 1604, 16},
      {"default corner at scale 2", {two}, "HDMI-1", std::nullopt, 3208, 32, 600, 192, 1604, 16},
      {"default on the primary, not the first", {one, right}, "DP-2", std::nullopt, 2884, 16, 300, 96, 2884, 16},
      {"no primary: the first", {right, one}, std::nullopt, std::nullopt, 2884, 16, 300, 96, 2884, 16},
      {"saved monitor found",
       {one, right},
       "DP-1",
       MiniWindowPosition{100, 200, "DP-2"},
       2020,
       200,
       300,
       96,
       2020,
       200},
      {"saved monitor gone: offsets on the primary",
       {one, right},
       "DP-2",
       MiniWindowPosition{100, 200, "VGA-9"},
       2020,
       200,
       300,
       96,
       2020,
       200},
      {"offsets from a larger monitor are clamped",
       {right},
       "DP-2",
       MiniWindowPosition{1700, 950, "DP-2"},
       2900,
       888,
       300,
       96,
       2900,
       888},
      {"negative offsets clamp to the edge", {one}, "DP-1", MiniWindowPosition{-50, -5, "DP-1"}, 0, 0, 300, 96, 0, 0},
      {"work area narrower than the window",
       {area("tiny", 1.0, 10, 20, 200, 50)},
       "tiny",
       std::nullopt,
       10,
       20,
       300,
       96,
       10,
       20},
      {"unnamed monitor saved as x,y",
       {one, area("1920,0", 1.0, 1920, 0, 1920, 1040)},
       "DP-1",
       MiniWindowPosition{10, 10, "1920,0"},
       1930,
       10,
       300,
       96,
       1930,
       10},
      {"scale 1.5 rounds halves away from zero",
       {area("F", 1.5, 0, 0, 2000, 1000)},
       "F",
       MiniWindowPosition{0.5, 0.5, "F"},
       1,
       1,
       450,
       144,
       1.0 / 1.5,
       1.0 / 1.5},
      {"saved offsets scale with the monitor",
       {two},
       "HDMI-1",
       MiniWindowPosition{10.25, 20, "HDMI-1"},
       21,
       40,
       600,
       192,
       10.5,
       20},
  };
  for (const auto& c : cases) {
    const auto p = place_mini_window(c.areas, c.primary, c.saved);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->physical_x, c.x) << c.name;
    EXPECT_EQ(p->physical_y, c.y) << c.name;
    EXPECT_EQ(p->physical_width, c.w) << c.name;
    EXPECT_EQ(p->physical_height, c.h) << c.name;
    // The logical position comes from the rounded pixel, not from the saved offset: 10.25 at scale
    // 2 is 20.5, rounds to 21 and comes back as 10.5.
    EXPECT_DOUBLE_EQ(p->logical_x, c.lx) << c.name;
    EXPECT_DOUBLE_EQ(p->logical_y, c.ly) << c.name;
  }
}

TEST(MiniPlacement, NoMonitorsNoPositionAndHugeOffsetsSaturate) {
  EXPECT_FALSE(place_mini_window({}, std::nullopt, std::nullopt));
  // The right edge of this area lies far beyond the 32-bit range, so clamping to the work area
  // alone would still overflow physical_x; it has to stop at the type's maximum.
  const auto huge = area("H", 1.0, std::numeric_limits<std::int32_t>::max() - 10, 0, 4'000'000'000u, 100);
  const auto p = place_mini_window({huge}, "H", MiniWindowPosition{1e12, 0, "H"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->physical_x, std::numeric_limits<std::int32_t>::max());
}

TEST(MiniSavedPosition, OnlyAnObjectWithTextMonitorAndNumberOffsets) {
  const struct {
    const char* text;
    bool saved;
  } cases[] = {
      {R"({"dx":1.5,"dy":-2,"monitor":"DP-1"})", true},
      {R"({"monitor":"DP-1","extra":true,"dy":3,"dx":7})", true},
      {R"({"dx":"1","dy":2,"monitor":"DP-1"})", false},
      {R"({"dx":1,"monitor":"DP-1"})", false},
      {R"({"dx":1,"dy":2,"monitor":3})", false},
      {R"([1,2,"DP-1"])", false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mini_window_position(c.text).has_value(), c.saved) << c.text;
  const auto p = parse_mini_window_position(R"({"monitor":"DP-1","dy":3,"dx":7})");
  // Whole offsets are written as floating-point numbers, and the keys come out as dx, dy, monitor
  // although the input began with monitor.
  EXPECT_EQ(serialize_mini_window_position(*p), R"({"dx":7.0,"dy":3.0,"monitor":"DP-1"})");
}

TEST(MiniSavedPosition, OffsetsAreLogicalInsideTheWorkArea) {
  // The monitor has no name, so its own origin 1920,0 stands in, not the work area's origin
  // 1920,40. Offsets count from the work area and are divided by the scale: (2020 - 1920) / 2 = 50
  // and (140 - 40) / 2 = 50.
  platform::MonitorInfo m{"", 1920, 0, 3840, 2160, 2.0, 1920, 40, 3840, 2080, false};
  const auto p = mini_position_on(m, 2020, 140);
  EXPECT_EQ(p.monitor, "1920,0");
  EXPECT_DOUBLE_EQ(p.dx, 50);
  EXPECT_DOUBLE_EQ(p.dy, 50);
}

}  // namespace
}  // namespace qc::desktop
