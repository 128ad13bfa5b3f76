/*
 * Checks the rules of the debug log without installing it as the process's log sink. The switch
 * tests cover the three ways to turn it on: an environment value, a program argument and a marker
 * in the data folder. The format tests fix how one record is written and how line breaks in its
 * message are kept from looking like new records. The rest covers which web view entries are
 * accepted and how the marker is written and removed, using real files in a temporary folder.
 */
#include "diagnostics/debug_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/build_info.h"
#include "diagnostics/diagnostics_support.h"

namespace qc::diagnostics {
namespace {

using testing::TempFolder;

TEST(DebugLogSwitches, EnvironmentValue) {
  struct Case {
    const char* value;
    bool on;
  };
  // Surrounding white space and letter case are ignored, but the word itself must be one of 1, on,
  // yes or true. A space inside the word is not removed, so "y es" is refused. The null entry is a
  // variable that is not set.
  const Case cases[] = {
      {" Yes ", true},    {"1", true}, {"ON", true},     {"true", true},  {"\tTrue\n", true}, {"2", false},
      {"enabled", false}, {"", false}, {nullptr, false}, {"y es", false}, {"yes\xff", false},  // not valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(debug_log_environment_on(c.value), c.on) << (c.value ? c.value : "(absent)");
}

TEST(DebugLogSwitches, ArgumentMustMatchExactly) {
  struct Case {
    std::vector<std::string> args;
    bool on;
  };
  // Unlike the environment value, an argument is compared as it stands, with no trimming or case
  // folding, and any position in the list will do.
  const Case cases[] = {
      {{"/usr/bin/quenbrix-companion", "--debug-log"}, true},
      {{"--debug-log", "x"}, true},  // the program's own path counts too
      {{"prog", "a", "b", "--debug-log"}, true},
      {{"prog", "--debug-log=1"}, false},
      {{"prog", "--DEBUG-LOG"}, false},
      {{"prog", " --debug-log"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_log_argument_on(c.args), c.on) << ::testing::PrintToString(c.args);
}

TEST(DebugLogSwitches, MarkerIsAnythingAtThePath) {
  TempFolder folder;
  EXPECT_FALSE(debug_log_marker_present(folder.path()));
  // Without a data folder there is nowhere to look, which counts as off.
  EXPECT_FALSE(debug_log_marker_present(std::nullopt));
  // A directory is enough to switch the log on, because only the existence of the path is tested,
  // not its type or content.
  std::filesystem::create_directory(folder.path() / kDebugLogMarkerName);
  EXPECT_TRUE(debug_log_marker_present(folder.path()));
}

TEST(DebugLogLine, FormatRedactsOnlyTheMessage) {
  EXPECT_EQ(format_debug_log_line(1700000000123, "WARN", "quenbrix_companion::watcher", "event=x file=/a/b.fdx"),
            "1700000000123 [WARN] quenbrix_companion::watcher: event=x file=b.fdx\n");
  // Time, level and target pass as they are, even when they look like what redaction hides.
  EXPECT_EQ(format_debug_log_line(0, "INFO", "/t/x@example.com", "mail jane@example.com"),
            "0 [INFO] /t/x@example.com: mail [REDACTED:EMAIL]\n");
  // A line break in the message gives a continuation line without time, level and target, which
  // starts with a tab so that it can never read as a record of its own.
  struct Break {
    std::string message, line;
  };
  // "\r\n" is one break and a lone "\r" is one too, so "first\r\nsecond\rthird" gives two
  // continuation lines rather than three. A break at the very end still opens a continuation line,
  // which then holds just the tab.
  const Break breaks[] = {
      {"first\nsecond", "5 [ERROR] t: first\n\tsecond\n"},
      {"first\r\nsecond\rthird", "5 [ERROR] t: first\n\tsecond\n\tthird\n"},
      {"x\n1700000000000 [ERROR] quenbrix_companion::auth: forged",
       "5 [ERROR] t: x\n\t1700000000000 [ERROR] quenbrix_companion::auth: forged\n"},
      {"ends\n", "5 [ERROR] t: ends\n\t\n"},
  };
  for (const auto& b : breaks) EXPECT_EQ(format_debug_log_line(5, "ERROR", "t", b.message), b.line) << b.message;
  // The log's own opening line goes through the same redaction, so the build id must come out
  // unchanged for the log to tell which build wrote it.
  const std::string first = "debug log started: build=" + std::string(kBuildId) + " os=linux";
  EXPECT_EQ(format_debug_log_line(7, "INFO", "debug_log", first), "7 [INFO] debug_log: " + first + "\n");
}

TEST(FrontendLog, AcceptsOnlyTheKnownLevelsAndCodes) {
  struct Case {
    std::string level, code;
    std::optional<std::int64_t> num;
    std::optional<std::string> message;
  };
  // An absent message means the entry is refused. Levels must be in upper case and codes must be
  // on the accepted list. A number is appended whenever one is given, so 0 gives "num=0" and -1
  // gives "num=-1", while an absent one adds nothing.
  const Case cases[] = {
      {"INFO", "console.info", std::nullopt, "event=console.info"},
      {"WARN", "oauth.token_exchange", 400, "event=oauth.token_exchange num=400"},
      {"TRACE", "oauth.token_refresh", -1, "event=oauth.token_refresh num=-1"},
      {"ERROR", "window.unhandledrejection", std::nullopt, "event=window.unhandledrejection"},
      {"DEBUG", "oauth.account_scope_failed", 0, "event=oauth.account_scope_failed num=0"},
      {"WARN", "ui.timeline_items_left_out", 3, "event=ui.timeline_items_left_out num=3"},
      {"info", "console.info", std::nullopt, std::nullopt},
      {"Info", "console.info", std::nullopt, std::nullopt},
      {"INFO", "console.debug", std::nullopt, std::nullopt},  // well-formed, not accepted
      {"INFO", "Console.info", std::nullopt, std::nullopt},
      {"INFO", ".console", std::nullopt, std::nullopt},
      {"INFO", "", std::nullopt, std::nullopt},
      {"FATAL", "console.error", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frontend_log_message(c.level, c.code, c.num), c.message) << c.level << " " << c.code;
  }
}

TEST(SetDebugLogEnabled, WritesAndRemovesThePrivateMarker) {
  TempFolder root;
  const auto folder = root.path() / "deep" / "com.quenbrix.companion";
  // Neither "deep" nor the folder below it exists yet, so enabling has to create both before it
  // can write the marker.
  ASSERT_TRUE(set_debug_log_enabled(folder, true).ok());
  EXPECT_TRUE(debug_log_marker_present(folder));
  EXPECT_EQ(testing::read_file(folder / kDebugLogMarkerName), "");
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  EXPECT_EQ(testing::mode_of(folder / kDebugLogMarkerName), 0600u);
  // Written again over a file with content: emptied.
  testing::write_file(folder / kDebugLogMarkerName, "x");
  ASSERT_TRUE(set_debug_log_enabled(folder, true).ok());
  EXPECT_EQ(testing::read_file(folder / kDebugLogMarkerName), "");

  ASSERT_TRUE(set_debug_log_enabled(folder, false).ok());
  EXPECT_FALSE(debug_log_marker_present(folder));
  EXPECT_TRUE(set_debug_log_enabled(folder, false).ok());  // nothing to remove is fine

  // With no data folder, enabling fails with a fixed text, since the choice could not be kept for
  // the next launch.
  EXPECT_EQ(set_debug_log_enabled(std::nullopt, true).error(), kNoAppDataDirectory);
  // A folder where the marker should be cannot be removed as a file: the system's text.
  std::filesystem::create_directory(folder / kDebugLogMarkerName);
  // Linux answers EISDIR when a directory is unlinked. std::filesystem::remove would instead
  // delete the empty folder and report success, so switching to it would break this expectation.
  const auto removed = set_debug_log_enabled(folder, false);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), std::error_code(EISDIR, std::generic_category()).message());
}

}  // namespace
}  // namespace qc::diagnostics
