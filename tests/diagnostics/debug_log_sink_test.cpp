// The log sink as the program installs it. The decision is once per process, so this file holds
// the one test that switches the log on in its process (each test runs in a process of its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/diagnostics_support.h"

namespace qc::diagnostics {
namespace {

TEST(DebugLogSink, EveryRecordGoesThroughRedactionAndTheLevel) {
  testing::TempFolder folder;
  ::setenv(kDebugLogEnvironment, "on", 1);
  init_debug_log(folder.path());
  init_debug_log(folder.path());  // a second call changes nothing
  ASSERT_NE(active_debug_log_path(), nullptr);
  EXPECT_EQ(*active_debug_log_path(), folder.path() / "debug.log");

  int built = 0;
  auto message = [&] {
    ++built;
    return std::string("event=x.y mail=jane@example.com file=/home/jane/Books/Novel.scriv");
  };
  QC_LOG(LogLevel::Warn, "quenbrix_companion::watcher", message());
  QC_LOG(LogLevel::Trace, "quenbrix_companion::watcher", message());  // native TRACE never passes
  log_lazy(LogLevel::Debug, "other_library", message);
  EXPECT_EQ(built, 2);

  const std::string text = testing::read_file(folder.path() / "debug.log");
  EXPECT_NE(text.find("] debug_log: debug log started: build="), std::string::npos);
  EXPECT_NE(text.find(" [WARN] quenbrix_companion::watcher: event=x.y mail=[REDACTED:EMAIL] file=Novel.scriv\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" [DEBUG] other_library: event=x.y"), std::string::npos);
  EXPECT_EQ(text.find("TRACE"), std::string::npos);
  EXPECT_EQ(text.find("jane"), std::string::npos);
  // The web view's TRACE entries are written although native ones are not.
  append_frontend_log("TRACE", "console.log", std::nullopt);
  EXPECT_NE(testing::read_file(folder.path() / "debug.log").find(" [TRACE] webview: event=console.log\n"),
            std::string::npos);
}

TEST(DebugLogSink, OffMeansNoSinkAndNoMessageBuilt) {
  if (active_debug_log_path()) GTEST_SKIP() << "the log was switched on earlier in this process";
  ::unsetenv(kDebugLogEnvironment);
  testing::TempFolder folder;
  init_debug_log(folder.path());
  EXPECT_EQ(active_debug_log_path(), nullptr);
  EXPECT_FALSE(log_enabled());
  bool built = false;
  QC_LOG(LogLevel::Error, "t", (built = true, std::string("x")));
  EXPECT_FALSE(built);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "debug.log"));
}

}  // namespace
}  // namespace qc::diagnostics
