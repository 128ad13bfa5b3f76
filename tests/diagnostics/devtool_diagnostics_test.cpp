// The diagnostics commands through companion-devtool: the program's own start-up and exit step on
// the headless desktop, one process per launch.
#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/json.h"
#include "diagnostics/build_info.h"
#include "diagnostics/diagnostics_support.h"
#include "kit/process.h"

namespace qc::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Each script() call is a launch of its own, while home_ lasts for the whole test. Markers, log,
// install id and store therefore carry over from one launch to the next, but not between tests, as
// each test gets a fresh fixture.
class DevtoolDiagnostics : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.path() / "com.quenbrix.companion"; }
  std::vector<std::pair<std::string, std::string>> env(const std::string& debug_log = "") const {
    return {{"XDG_DATA_HOME", home_.path().string()}, {"QUENBRIX_COMPANION_DEBUG_LOG", debug_log}};
  }
  // Writes the commands to a file, one per line, and returns what the devtool prints: one line per
  // command, starting with "ok " or "err ". The script file is overwritten by each call and lies
  // beside the app's folder, not in it. Extra arguments follow the script's path.
  std::string script(const std::string& lines, const std::string& debug_log = "",
                     const std::vector<std::string>& extra = {}) {
    const fs::path file = home_.path() / "script.txt";
    testing::write_file(file, lines);
    std::vector<std::string> argv = {testing::devtool_path(), "script", file.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testing::run_child(argv, env(debug_log)).out;
  }
  // Splits at line breaks without adding an empty entry after the last one, so "a\nb\n" gives two
  // lines.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::string text = testing::read_file(folder() / "debug.log");
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      // Without a final line break, end is npos, and substr above has already taken the rest of
      // the text. Going on would wrap end + 1 to 0 and start again from the beginning.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  TempFolder home_;
};

TEST_F(DevtoolDiagnostics, ActiveLogWritesTheFirstLineAndFrontendEntries) {
  const std::string out = script(
      "debug_log_enabled\n"
      "debug_log_path\n"
      "append_frontend_log {\"level\":\"INFO\",\"code\":\"console.info\"}\n"
      "append_frontend_log {\"level\":\"WARN\",\"code\":\"oauth.token_exchange\",\"num\":400}\n"
      "append_frontend_log {\"level\":\"info\",\"code\":\"console.info\"}\n"
      "append_frontend_log {\"level\":\"INFO\",\"code\":\"console.debug\"}\n",
      " Yes ");
  // The two refused entries also answer "ok null", so the web view learns nothing of the refusal
  // and only the log shows it.
  EXPECT_EQ(out, "ok true\nok \"" + (folder() / "debug.log").string() + "\"\nok null\nok null\nok null\nok null\n");
  const auto lines = log_lines();
  // Stops the test here if the log is too short, since lines[0] is read next.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+ \\[INFO\\] debug_log: debug log started: build=" +
                                                    std::string(kBuildId) + " os=linux")))
      << lines[0];
  // Native records may come between; the web view's two accepted entries are there in order.
  std::vector<std::string> webview;
  for (const auto& l : lines) {
    // Cuts off the time, which differs on each run: "1700000000123 [INFO] webview: x" is kept as
    // "[INFO] webview: x".
    if (l.find("] webview: ") != std::string::npos) webview.push_back(l.substr(l.find(' ') + 1));
  }
  EXPECT_EQ(webview, (std::vector<std::string>{"[INFO] webview: event=console.info",
                                               "[WARN] webview: event=oauth.token_exchange num=400"}));
  EXPECT_EQ(testing::mode_of(folder() / "debug.log"), 0600u);
  EXPECT_EQ(testing::mode_of(folder()), 0700u);

  // A second launch appends: both first lines stay, in order.
  script("debug_log_enabled\n", "1");
  int started = 0;
  // The comparison adds 1 for a line with the opening text and 0 for the others.
  for (const auto& l : log_lines()) started += l.find("debug log started: build=") != std::string::npos;
  EXPECT_EQ(started, 2);
}

TEST_F(DevtoolDiagnostics, SwitchesDecideOncePerLaunch) {
  struct Case {
    std::string environment;
    std::vector<std::string> args;
    bool on;
  };
  const Case cases[] = {
      {"2", {}, false},
      {"enabled", {}, false},
      {"", {"--debug-log"}, true},  // the near misses are refused as usage errors by the tool itself
  };
  // The last case leaves the environment value empty, so the argument alone must be enough to
  // switch the log on.
  for (const auto& c : cases) {
    const auto out = script("debug_log_enabled\n", c.environment, c.args);
    EXPECT_EQ(out, c.on ? "ok true\n" : "ok false\n") << c.environment << ::testing::PrintToString(c.args);
  }
}

TEST_F(DevtoolDiagnostics, MarkerCountsFromTheNextLaunch) {
  // One command reads the saved marker and the other the decision made at start-up, so after
  // enabling they answer true and false within the same launch.
  EXPECT_EQ(script("set_debug_log_enabled {\"enabled\":true}\n"
                   "debug_log_persisted_enabled\n"
                   "debug_log_enabled\n"
                   "debug_log_path\n"),
            "ok null\nok true\nok false\nerr \"debug log is not enabled for this launch\"\n");
  // This launch started with the marker in place. Removing it does not stop the log that is
  // already running, so the last answer is still true, and only the launch after it reports off.
  EXPECT_EQ(script("debug_log_enabled\nset_debug_log_enabled {\"enabled\":false}\ndebug_log_enabled\n"),
            "ok true\nok null\nok true\n");
  EXPECT_EQ(script("debug_log_enabled\ndebug_log_persisted_enabled\n"), "ok false\nok false\n");
}

TEST_F(DevtoolDiagnostics, KilledRunIsAnAbnormalExitAndACleanOneIsNot) {
  const fs::path file = home_.path() / "long.txt";
  testing::write_file(file, "take_previous_run_outcome\nsleep 60000\n");
  auto running = testing::start_child({testing::devtool_path(), "script", file.string()}, env());
  // Waiting for the first answer makes sure start-up is over before the kill; a kill before that
  // could come too early to leave an open session behind. The long sleep keeps the process alive
  // meanwhile.
  EXPECT_EQ(running.read_until("\n"), "ok null\n");
  ::kill(running.pid, SIGKILL);
  // SIGKILL cannot be caught, so neither a crash handler nor the exit step gets to run. Waiting
  // for the child also makes sure it is gone before the next launch uses the folder.
  EXPECT_EQ(testing::wait_child(running).signal, SIGKILL);

  // With no crash marker to read, the open session is the only trace of the killed run, hence the
  // unknown location and version.
  EXPECT_EQ(script("take_previous_run_outcome\n"),
            "ok {\"kind\":\"abnormal_exit\",\"location\":\"unknown\",\"app_version\":\"unknown\"}\n");
  // That run ended through the exit step, which closed its session.
  EXPECT_FALSE(fs::exists(folder() / "session_open"));
  EXPECT_EQ(script("take_previous_run_outcome\n"), "ok null\n");
  // Reopening a session that is already open is no error, so the second call answers like the
  // first.
  EXPECT_EQ(script("mark_session_clean\nreopen_session_marker\nreopen_session_marker\n"),
            "ok null\nok null\nok null\n");
}

TEST_F(DevtoolDiagnostics, UpdaterIdentityIsStable) {
  const std::string out = script("updater_identity\nupdater_identity\n");
  const std::regex answer("ok \\{\"install_id\":\"([0-9a-f]{32})\",\"target\":\"linux-x86_64\"\\}\n");
  // Keeps the line break, because regex_match must cover the whole string and the pattern ends
  // with one. The match results point into this string, so it has to outlive m.
  const auto first = out.substr(0, out.find('\n') + 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, answer)) << out;
  // Asks twice in one process and, further down, once in a new one, so the id must hold both in
  // memory and on disk.
  EXPECT_EQ(out, first + first);
  EXPECT_EQ(testing::read_file(folder() / "install_id"), m[1].str());
  EXPECT_EQ(script("updater_identity\n"), first);
}

TEST_F(DevtoolDiagnostics, BundleFromEventToAcknowledgement) {
  const std::string out = script(
      "record_diagnostic_event {\"subsystem\":\"sync\",\"code\":\"sync_failed\"}\n"
      "record_diagnostic_event {\"subsystem\":\"sync\",\"code\":\"jane@example.com\"}\n"
      "create_diagnostic_bundle {\"userConfirmed\":true,\"includeFullPaths\":false}\n");
  // Each offset is the start of an answer, one past the line break that ends the answer before it.
  const auto second = out.find('\n') + 1;
  const auto third = out.find('\n', second) + 1;
  EXPECT_EQ(out.substr(0, second), "ok null\n");
  // A word outside the closed list is refused when the arguments are read, like a missing key.
  EXPECT_EQ(
      out.substr(second, third - second).rfind("err \"invalid args `code` for command `record_diagnostic_event`: ", 0),
      0u)
      << out;
  ASSERT_EQ(out.substr(third, 3), "ok ");
  const Json created = Json::parse(out.substr(third + 3));
  const Json& bundle = created["bundle"];
  // Only the accepted event is in the bundle; the refused one left no entry.
  EXPECT_EQ(bundle["errors"], Json::parse(R"([{"code":"sync_failed","subsystem":"sync"}])"));
  EXPECT_EQ(bundle["app"]["build_sha"], std::string(kBuildId));

  // Puts a mail address into a copy of a good bundle, to show that preparing an upload scans what
  // it is handed and does not rely on the scan made at creation.
  Json leaking = bundle;
  leaking["errors"][0]["code"] = "jane@example.com";
  const Json prepare = Json{{"bundle", bundle}, {"userConfirmed", true}};
  const Json prepare_leak = Json{{"bundle", leaking}, {"userConfirmed", true}};
  const Json ack = Json{{"exportId", created["exportId"]}, {"bundle", bundle}};
  // Runs in a second launch, so the export id given out by the first one must still be accepted
  // after a restart.
  const std::string again = script("prepare_diagnostic_upload " + prepare.dump() + "\n" + "prepare_diagnostic_upload " +
                                   prepare_leak.dump() + "\n" + "acknowledge_diagnostic_export " + ack.dump() + "\n");
  EXPECT_EQ(again, "ok " + bundle.dump() + "\nerr \"bundle_leak_scan_failed:1\"\nok null\n");
}

}  // namespace
}  // namespace qc::diagnostics
