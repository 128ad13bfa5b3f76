#include <gtest/gtest.h>

#include "desktop/mini_status.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;

TEST(MiniStatusBounds, KindsThenTextsInScalarValues) {
  const std::string forty(40, 'k');
  const std::string wide =
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\U0001F600";
  const auto bounded = bound_mini_status(MiniStatus{forty + "\U0001F600", 7, {forty, wide, "c", "d", "e"}});
  EXPECT_EQ(bounded.kinds, (std::vector<std::string>{std::string(32, 'k'), wide, "c"}));
  EXPECT_EQ(bounded.state, std::string(32, 'k'));
  EXPECT_EQ(bounded.open_count, 7u);
  EXPECT_EQ(bound_mini_status(MiniStatus{std::nullopt, std::nullopt, {}}),
            (MiniStatus{std::nullopt, std::nullopt, {}}));
}

TEST(MiniStatus, PublishStoresAndSendsToTheMiniWindowOnly) {
  Harness h;
  EXPECT_EQ(h.line("mini_get_status"), "ok null");
  EXPECT_EQ(h.line("publish_mini_status",
                   {{"status", {{"state", "ok"}, {"openCount", 4}, {"kinds", {"a", "b", "c", "d", "e"}}}}}),
            "ok null");
  const auto events = h.desktop.events_named("mini:status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "mini");
  EXPECT_EQ(events[0].payload, Json::parse(R"({"state":"ok","openCount":4,"kinds":["a","b","c"]})"));
  EXPECT_EQ(h.line("mini_get_status"), R"(ok {"state":"ok","openCount":4,"kinds":["a","b","c"]})");
}

TEST(MiniStatus, OpenMainRestoresAndFocuses) {
  Harness h;
  EXPECT_EQ(h.line("mini_open_main"), "ok null");  // no main window: nothing happens
  h.desktop.create_window(platform::WindowSpec{"main"});
  h.desktop.hide_window("main");
  h.desktop.clear_calls();
  EXPECT_EQ(h.line("mini_open_main"), "ok null");
  const auto calls = h.desktop.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "show_window");
  EXPECT_EQ(calls[1].method, "unminimize_window");
  EXPECT_EQ(calls[2].method, "focus_window");
  EXPECT_TRUE(h.desktop.window_visible("main") && h.desktop.window_focused("main"));
}

}  // namespace
}  // namespace qc::desktop
