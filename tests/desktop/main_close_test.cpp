/*
 * Checks what closing the main window does. With no tray host the program exits normally, since a
 * hidden window could not be reached again. With a host, the stored tray_notice_shown value
 * decides: the first close keeps the window and sends the notice event, later ones hide it. The
 * notice's answer comes back as the tray_notice_ack command, which hides the window or quits.
 */
#include <gtest/gtest.h>

#include "desktop/main_close.h"
#include "desktop/tray.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;

struct MainWindow : Harness {
  explicit MainWindow(bool with_store = true) : Harness(with_store) {
    desktop.create_window(platform::WindowSpec{"main"});
    // This is an EXPECT because the ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(setup_tray(app));
  }
};

TEST(MainClose, FirstCloseKeepsTheWindowAndAsksForTheNoticeLaterClosesHide) {
  MainWindow h;
  // Focus is taken away first, so the check below proves that the close request brings it back.
  h.desktop.set_window_focused("main", false);
  EXPECT_TRUE(h.desktop.request_close("main"));
  EXPECT_TRUE(h.desktop.window_visible("main"));
  EXPECT_TRUE(h.desktop.window_focused("main"));
  ASSERT_EQ(h.desktop.events_named("tray:first-close-notice").size(), 1u);
  EXPECT_EQ(h.desktop.events_named("tray:first-close-notice")[0].payload, nullptr);
  EXPECT_EQ(h.setting("tray_notice_shown"), "true");

  EXPECT_TRUE(h.desktop.request_close("main"));
  EXPECT_TRUE(h.desktop.has_window("main"));
  EXPECT_FALSE(h.desktop.window_visible("main"));
  EXPECT_EQ(h.desktop.events_named("tray:first-close-notice").size(), 1u);
}

TEST(MainClose, StoredValueDecidesWhetherTheNoticeIsDue) {
  const struct {
    const char* stored;
    // Surrounding white space is ignored but case is not, and a text other than "true" leaves the
    // notice due.
    bool due;
  } cases[] = {{"true", false}, {" true ", false}, {"\ntrue\n", false}, {"false", true}, {"TRUE", true}, {"", true}};
  for (const auto& c : cases) {
    // Every row needs a fresh harness, because a close that shows the notice stores "true" and
    // would decide the next row.
    MainWindow h;
    h.put("tray_notice_shown", c.stored);
    h.desktop.request_close("main");
    EXPECT_EQ(h.desktop.window_visible("main"), c.due) << '"' << c.stored << '"';
    EXPECT_EQ(h.desktop.events_named("tray:first-close-notice").size(), c.due ? 1u : 0u);
    if (c.due) {
      EXPECT_EQ(h.setting("tray_notice_shown"), "true");
    }
  }
}

TEST(MainClose, WithoutAStoreEveryCloseHides) {
  MainWindow h(false);
  EXPECT_TRUE(h.desktop.request_close("main"));
  EXPECT_FALSE(h.desktop.window_visible("main"));
  // With no store to tell whether the notice was shown, the close hides the window without sending
  // it.
  EXPECT_TRUE(h.desktop.events().empty());
}

TEST(MainClose, WithoutATrayHostACloseEndsTheProgramUntilAHostAppears) {
  MainWindow h;
  h.desktop.script_result("tray_host", false);
  EXPECT_TRUE(h.desktop.request_close("main"));
  EXPECT_EQ(h.desktop.exit_code(), 0);  // the normal exit, not a hidden window out of reach
  EXPECT_TRUE(h.desktop.events_named("tray:first-close-notice").empty());
  EXPECT_EQ(h.setting("tray_notice_shown"), std::nullopt);  // still due for when a host is there

  MainWindow later;
  later.desktop.script_result("tray_host", false);
  // The second script replaces the first before the close, so the host counts as present by the
  // time it is asked for.
  later.desktop.script_result("tray_host", true);
  EXPECT_TRUE(later.desktop.request_close("main"));
  EXPECT_FALSE(later.desktop.exit_code());
  EXPECT_EQ(later.desktop.events_named("tray:first-close-notice").size(), 1u);
}

TEST(MainClose, NoticeAnswer) {
  MainWindow h;
  EXPECT_EQ(h.line("tray_notice_ack", {{"quit", false}}), "ok null");
  EXPECT_FALSE(h.desktop.window_visible("main"));
  EXPECT_EQ(h.line("tray_notice_ack", {{"quit", false}}), "ok null");  // already hidden: nothing changes
  EXPECT_FALSE(h.desktop.exit_code());
  EXPECT_EQ(h.line("tray_notice_ack", {{"quit", true}}), "ok null");
  EXPECT_EQ(h.desktop.exit_code(), 0);
}

}  // namespace
}  // namespace qc::desktop
