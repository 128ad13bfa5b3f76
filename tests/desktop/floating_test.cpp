/*
 * Checks the small floating window: where it opens, how its place is saved, and how command, tray
 * and window manager affect it. Commands and tray clicks leave work for the desktop, so the tests
 * run that work with settle until the effect shows. Saving a place sleeps on the manual clock, so
 * a test first waits until the save is asleep and then advances the time. The on/off switch and
 * the place are separate settings, which the reset changes together.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop/floating.h"
#include "desktop/tray.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;
using namespace std::chrono_literals;

// The second rectangle equals the first except for its height, which loses 40 units times the
// scale: 1080 becomes 1040 at scale 1.0 and 1020 at 1.5.
platform::MonitorInfo monitor(std::string name, int x, int y, int w, int h, double scale, bool primary) {
  return {std::move(name), x, y, w, h, scale, x, y, w, h - static_cast<int>(40 * scale), primary};
}

// Runs the posted desktop work until the condition holds.
bool settle(Harness& h, const std::function<bool()>& done) { return h.desktop.run_until(done, 5s); }

TEST(MiniWindow, OpensWithItsFlagsAtTheDefaultCornerOfThePrimaryMonitor) {
  Harness h;
  // The primary monitor is second in the list and does not start at 0, so code that took the first
  // monitor or forgot its offset would miss the expected place.
  h.desktop.set_monitors(
      {monitor("DP-1", 0, 0, 1920, 1080, 1.0, false), monitor("DP-2", 1920, 0, 1920, 1080, 1.0, true)});
  ensure_mini_window(h.app);
  const auto w = h.desktop.window("mini");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->desc.url, "index.html?view=mini");
  EXPECT_EQ(w->desc.title, "Quenbrix");
  EXPECT_EQ(w->desc.width, 300);
  EXPECT_EQ(w->desc.height, 96);
  // Left edge 1920 plus width 1920 gives the right edge 3840; less the window's 300 and a margin
  // of 16 that is 3524.
  EXPECT_EQ(w->desc.x, 1920 + 1920 - 300 - 16);
  EXPECT_EQ(w->desc.y, 16);
  EXPECT_FALSE(w->desc.resizable || w->desc.minimizable || w->desc.maximizable || w->desc.closable);
  EXPECT_TRUE(w->desc.always_on_top && w->desc.all_workspaces && w->desc.skip_taskbar);
  EXPECT_FALSE(w->desc.decorations);  // no title bar to close or minimize it from
  EXPECT_FALSE(w->desc.focus || w->desc.focusable);
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->focused);

  h.desktop.clear_calls();
  ensure_mini_window(h.app);  // exists: left alone
  EXPECT_TRUE(h.desktop.calls_of("create_window").empty());
}

TEST(MiniWindow, WithoutMonitorsItOpensUnplaced) {
  Harness h;
  h.desktop.set_monitors({});
  ensure_mini_window(h.app);
  ASSERT_TRUE(h.desktop.window("mini"));
  // With no monitor there is no corner to work out, so x stays unset, yet the window is still
  // created.
  EXPECT_FALSE(h.desktop.window("mini")->desc.x);
}

TEST(MiniWindow, SwitchWritesTheSettingAndAnnouncesIt) {
  Harness h;
  EXPECT_EQ(h.line("get_floating_window"), "ok false");
  EXPECT_EQ(h.line("set_floating_window", {{"enabled", true}}), "ok null");
  EXPECT_EQ(h.line("get_floating_window"), "ok true");
  EXPECT_TRUE(settle(h, [&] { return h.desktop.has_window("mini"); }));
  EXPECT_EQ(h.line("set_floating_window", {{"enabled", true}}), "ok null");  // exists: unchanged
  EXPECT_EQ(h.desktop.calls_of("create_window").size(), 1u);
  EXPECT_EQ(h.line("set_floating_window", {{"enabled", false}}), "ok null");
  EXPECT_TRUE(settle(h, [&] { return !h.desktop.has_window("mini"); }));
  EXPECT_EQ(h.setting("floating_window"), "0");
  const auto events = h.desktop.events_named("mini:setting-changed");
  // The repeated switch-on creates no second window but is announced all the same: on, on, off
  // makes three events.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, true);
  EXPECT_EQ(events[2].payload, false);

  // Just the exact text "1" counts as on; nothing is trimmed or read as a number or a boolean.
  for (const char* stored : {"true", "1 ", "01"}) {
    h.put("floating_window", stored);
    EXPECT_EQ(h.line("get_floating_window"), "ok false") << stored;
  }
}

TEST(MiniWindow, WithoutAStoreTheSwitchStillOpensTheWindow) {
  Harness h(false);
  EXPECT_EQ(h.line("set_floating_window", {{"enabled", true}}), "ok null");
  EXPECT_TRUE(settle(h, [&] { return h.desktop.has_window("mini"); }));
  // The switch had nowhere to be stored, so it reads as off although the window is open.
  EXPECT_EQ(h.line("get_floating_window"), "ok false");
  EXPECT_EQ(h.desktop.events_named("mini:setting-changed").size(), 1u);
}

// Each of the first two moves starts its own 500 ms sleep, at 0 and at 300 ms, due at 500 and 800.
// At 799 ms the first has woken and saved nothing, because a later move came; at 800 ms the second
// saves.
TEST(MiniWindow, MovesUnder500msApartSaveOnce500msAfterTheLast) {
  Harness h;
  ensure_mini_window(h.app);
  ASSERT_TRUE(h.desktop.has_window("mini"));
  h.desktop.move_window("mini", 100, 200);
  // The save must already be asleep before the clock moves. Otherwise it would begin its sleep
  // after the advance and wake later than the test reckons.
  ASSERT_TRUE(h.clock->wait_for_sleepers(1));
  h.clock->advance(300ms);
  h.desktop.move_window("mini", 150, 250);
  ASSERT_TRUE(h.clock->wait_for_sleepers(2));
  h.clock->advance(499ms);  // the first wait is over, but a later move came
  // The condition never holds, so this runs the desktop for the full 100 ms of real time and gives
  // a wrong save the chance to show itself.
  h.desktop.run_until([] { return false; }, 100ms);
  EXPECT_FALSE(h.setting("floating_window_pos"));
  h.clock->advance(1ms);
  EXPECT_TRUE(settle(h, [&] { return h.setting("floating_window_pos").has_value(); }));
  // The text holds the second move's place together with the monitor's name. The numbers are
  // written as floats, though the next test shows that whole numbers are read too.
  EXPECT_EQ(h.setting("floating_window_pos"), R"({"dx":150.0,"dy":250.0,"monitor":"headless-0"})");

  // Far enough apart, both save, the later one last.
  h.desktop.move_window("mini", 10, 20);
  ASSERT_TRUE(h.clock->wait_for_sleepers(1));
  h.clock->advance(500ms);
  EXPECT_TRUE(
      settle(h, [&] { return h.setting("floating_window_pos") == R"({"dx":10.0,"dy":20.0,"monitor":"headless-0"})"; }));
  h.desktop.move_window("mini", 30, 40);
  ASSERT_TRUE(h.clock->wait_for_sleepers(1));
  h.clock->advance(500ms);
  EXPECT_TRUE(
      settle(h, [&] { return h.setting("floating_window_pos") == R"({"dx":30.0,"dy":40.0,"monitor":"headless-0"})"; }));
}

TEST(MiniWindow, ASavedPlaceIsUsedAgainAndTheResetForgetsIt) {
  Harness h;
  h.put("floating_window_pos", R"({"dx":40,"dy":50,"monitor":"headless-0"})");
  ensure_mini_window(h.app);
  EXPECT_EQ(h.desktop.window("mini")->x, 40);
  EXPECT_EQ(h.desktop.window("mini")->y, 50);

  ASSERT_TRUE(setup_tray(h.app));
  h.desktop.clear_events();
  h.desktop.click_tray_menu("mini_reset");
  EXPECT_TRUE(settle(h, [&] {
    auto w = h.desktop.window("mini");
    // 1604 is the default corner, 1920 - 300 - 16. The check for a window comes first because
    // there may be none for a moment while the reset replaces it.
    return w && w->x == 1604 && h.desktop.events_named("mini:setting-changed").size() == 1;
  }));
  EXPECT_EQ(h.desktop.window("mini")->y, 16);
  // The reset stores an empty text instead of removing the key, and it leaves the window switched
  // on.
  EXPECT_EQ(h.setting("floating_window_pos"), "");
  EXPECT_EQ(h.setting("floating_window"), "1");
  EXPECT_EQ(h.desktop.events_named("mini:setting-changed")[0].payload, true);
}

TEST(MiniWindow, TheResetAbandonsASaveQueuedByAMoveJustBeforeIt) {
  Harness h;
  ensure_mini_window(h.app);
  h.desktop.move_window("mini", 100, 200);
  // The save has to be asleep before the reset is clicked; the test is about a save already under
  // way, not one that never began.
  ASSERT_TRUE(h.clock->wait_for_sleepers(1));
  ASSERT_TRUE(setup_tray(h.app));
  h.desktop.click_tray_menu("mini_reset");
  ASSERT_TRUE(settle(h, [&] {
    auto w = h.desktop.window("mini");
    return w && w->x == 1604 && h.setting("floating_window_pos") == "";
  }));
  h.clock->advance(500ms);  // the queued save wakes: the new window's corner must not be stored
  // Real time passes here so that the woken save can run to its end before the setting is checked.
  h.desktop.run_until([] { return false; }, 200ms);
  EXPECT_EQ(h.setting("floating_window_pos"), "");
}

TEST(MiniWindow, TrayToggleSwitchesBothWays) {
  Harness h;
  ASSERT_TRUE(setup_tray(h.app));
  h.desktop.click_tray_menu("mini");
  EXPECT_TRUE(settle(h, [&] { return h.desktop.has_window("mini"); }));
  // The window and the setting are awaited apart, as one may change before the other.
  EXPECT_TRUE(settle(h, [&] { return h.setting("floating_window") == "1"; }));
  h.desktop.click_tray_menu("mini");
  EXPECT_TRUE(settle(h, [&] { return !h.desktop.has_window("mini") && h.setting("floating_window") == "0"; }));
}

TEST(MiniWindow, ACloseFromTheWindowManagerKeepsTheWindowAndItsSetting) {
  Harness h;
  ASSERT_TRUE(setup_tray(h.app));
  h.desktop.click_tray_menu("mini");
  // Waiting for both means the close request meets a settled state, so the setting read afterwards
  // can't be a late write from the click.
  ASSERT_TRUE(settle(h, [&] { return h.desktop.has_window("mini") && h.setting("floating_window") == "1"; }));
  EXPECT_TRUE(h.desktop.request_close("mini"));  // prevented
  EXPECT_TRUE(h.desktop.has_window("mini"));
  EXPECT_EQ(h.setting("floating_window"), "1");
  // The tray's toggle is still one click from hiding it.
  h.desktop.click_tray_menu("mini");
  EXPECT_TRUE(settle(h, [&] { return !h.desktop.has_window("mini") && h.setting("floating_window") == "0"; }));
}

}  // namespace
}  // namespace qc::desktop
