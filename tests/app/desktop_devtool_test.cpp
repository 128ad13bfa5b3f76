// The desktop surfaces through companion-devtool: the program's own start-up on the headless
// desktop, with the user's side played by the script.
#include "app/devtool_fixture.h"

namespace {

using qc::testing::Devtool;

// Splits at newlines without adding an empty line for a final one: "a\nb\n" gives two lines,
// "a\n\nb" three. When no newline is left, `end` is npos and substr cuts the oversized length to
// what remains, so an unfinished last line is kept.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// Reads the tray before and after a status update: with no status yet it shows Offline and
// Validate is disabled; a ready but paused session enables it and turns Pause into Resume.
TEST_F(Devtool, TrayStatusRendersTheMenuAndQuitEndsWithZero) {
  auto r = run({"script"},
               "desktop tray\n"
               "update_tray_status {\"status\":\"paused\",\"watcherActive\":false,\"sessionReady\":true,"
               "\"sourceFocused\":true}\n"
               "desktop tray\n"
               "desktop click quit\n"
               "get_floating_window\n");
  EXPECT_EQ(r.status, 0);
  const auto lines = lines_of(r.out);
  // Two tray lines and one answer; the click prints nothing, and an answer from
  // get_floating_window would make a fourth line. ASSERT stops the test before missing lines are
  // indexed.
  ASSERT_EQ(lines.size(), 3u) << r.out;  // nothing runs after Quit
  EXPECT_EQ(lines[0],
            "tray {\"id\":\"quenbrix-tray\",\"tooltip\":\"Quenbrix \u2014 Offline\",\"menu\":["
            "{\"id\":\"show\",\"text\":\"Show\",\"enabled\":true},"
            "{\"id\":\"validate\",\"text\":\"Validate Now (sign in first)\",\"enabled\":false},"
            "{\"id\":\"pause\",\"text\":\"Pause Watching\",\"enabled\":true},"
            "{\"id\":\"mini\",\"text\":\"Show or hide mini window\",\"enabled\":true},"
            "{\"id\":\"mini_reset\",\"text\":\"Bring back the mini window\",\"enabled\":true},\"-\","
            "{\"id\":\"status\",\"text\":\"Status: Offline\",\"enabled\":false},\"-\","
            "{\"id\":\"quit\",\"text\":\"Quit\",\"enabled\":true}]}");
  EXPECT_EQ(lines[1], "ok null");
  EXPECT_EQ(lines[2],
            "tray {\"id\":\"quenbrix-tray\",\"tooltip\":\"Quenbrix \u2014 Paused\",\"menu\":["
            "{\"id\":\"show\",\"text\":\"Show\",\"enabled\":true},"
            "{\"id\":\"validate\",\"text\":\"Validate Now\",\"enabled\":true},"
            "{\"id\":\"pause\",\"text\":\"Resume Watching\",\"enabled\":true},"
            "{\"id\":\"mini\",\"text\":\"Show or hide mini window\",\"enabled\":true},"
            "{\"id\":\"mini_reset\",\"text\":\"Bring back the mini window\",\"enabled\":true},\"-\","
            "{\"id\":\"status\",\"text\":\"Status: Paused\",\"enabled\":false},\"-\","
            "{\"id\":\"quit\",\"text\":\"Quit\",\"enabled\":true}]}");
}

TEST_F(Devtool, FirstCloseKeepsTheWindowOnceAcrossRuns) {
  auto first = run({"script"}, "desktop close main\ndesktop close main\n");
  const auto lines = lines_of(first.out);
  // The first close prints the notice and then the window, still visible; the second prints just
  // the window, now hidden.
  ASSERT_EQ(lines.size(), 3u) << first.out;
  EXPECT_EQ(lines[0], "event * tray:first-close-notice null");
  EXPECT_NE(lines[1].find("\"visible\":true,\"focused\":true"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"visible\":false"), std::string::npos) << lines[2];
  // Given once per store: the next launch hides at the first close.
  auto second = run({"script"}, "desktop close main\n");
  // Both runs use the same data folder, so a single line here means the new process found the
  // notice already given and did not emit it again.
  ASSERT_EQ(lines_of(second.out).size(), 1u) << second.out;
  EXPECT_NE(second.out.find("\"visible\":false"), std::string::npos);
}

// Of three identical calls only the middle one is sent: the first falls within the launch minute,
// and the third follows a sent notice with no time advanced between them. The main window is
// unfocused first, so focus stays the same for all three.
TEST_F(Devtool, AfterTheLaunchMinuteANoticeIsSentThenHeld) {
  auto r = run({"script"},
               "set_notifications {\"enabled\":true}\n"
               "desktop focus main false\n"
               "notify_new_findings {\"count\":2}\n"
               "desktop advance 61\n"
               "notify_new_findings {\"count\":2}\n"
               "notify_new_findings {\"count\":2}\n"
               "desktop notifications\n");
  // The focus and advance steps print nothing, so seven script lines give six output lines. The
  // setting's event comes before its answer, and the final list holds one notice, the sent one.
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "event * notice:setting-changed \"on\"", "ok \"on\"", "ok \"held\"", "ok \"sent\"", "ok \"held\"",
                "notifications [{\"title\":\"Quenbrix\",\"body\":\"Quenbrix found 2 things to look at.\"}]"}));
}

TEST_F(Devtool, MiniWindowSwitchAndStatus) {
  auto r = run({"script"},
               "set_floating_window {\"enabled\":true}\n"
               "get_floating_window\n"
               "desktop window mini\n"
               "publish_mini_status {\"status\":{\"state\":\"ok\",\"kinds\":[\"a\",\"b\",\"c\",\"d\",\"e\"]}}\n"
               "mini_get_status\n");
  // Five kinds go in and three come back, both in the event and in the later read, and the
  // openCount left out is filled in as null. The setting's event is addressed to `*`, the status
  // event to the mini window alone. The window opens visible but without taking focus.
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "event * mini:setting-changed true", "ok null", "ok true",
                "window mini {\"visible\":true,\"focused\":false,\"x\":1604,\"y\":16,\"width\":300,\"height\":96,"
                "\"url\":\"index.html?view=mini\"}",
                "event mini mini:status {\"state\":\"ok\",\"openCount\":null,\"kinds\":[\"a\",\"b\",\"c\"]}", "ok null",
                "ok {\"state\":\"ok\",\"openCount\":null,\"kinds\":[\"a\",\"b\",\"c\"]}"}));
  // The setting is kept: the next launch opens the mini window in its setup.
  auto again = run({"script"}, "desktop window mini\n");
  // This script never switches the mini window on, so a window line can only come from the setting
  // stored by the first run.
  EXPECT_NE(again.out.find("window mini {"), std::string::npos) << again.out;
}

}  // namespace

namespace {

// A refused command is an ordinary answer line, so the script runs on to the fourth command, which
// is granted and answers null because no status was published in this run.
TEST_F(Devtool, TheMiniWindowMayCallOnlyWhatItsCapabilityGrants) {
  auto mini = run({"script", "--window", "mini"},
                  "get_credential\nbegin_account_transition\nplugin:app|version\nmini_get_status\n");
  EXPECT_EQ(lines_of(mini.out),
            (std::vector<std::string>{"err \"Command get_credential not allowed by ACL\"",
                                      "err \"Command begin_account_transition not allowed by ACL\"",
                                      "err \"Command plugin:app|version not allowed by ACL\"", "ok null"}));
  // The same command is answered when no window is named, which shows that the refusal above
  // depends on the calling window and not on the command.
  auto main = run({"invoke", "plugin:app|version"});
  EXPECT_EQ(main.out, "ok \"0.1.24\"\n");
}

}  // namespace
