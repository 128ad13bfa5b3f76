// companion-devtool end to end: the built binary, run as a test would run it.
#include <regex>

#include "app/devtool_fixture.h"

#include <sstream>

namespace {

using qc::testing::Devtool;
namespace fs = std::filesystem;

// The fixture gives each test a fresh data folder, so the epoch starts at 0 and the first
// transition makes it 1.
TEST_F(Devtool, InvokeAnswersOneLineAndExitsZero) {
  auto r = run({"invoke", "begin_account_transition"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok {\"previousEpoch\":0,\"currentEpoch\":1}\n");
}

// The second transition starts from the first one's epoch and the last command reads 2, so state
// carries from line to line. The comment, the blank line and the sleep print nothing, and leaving
// the arguments out works like passing {}.
TEST_F(Devtool, AScriptIsOneProcessWithEachAnswerInOrder) {
  auto r = run({"script"},
               "begin_account_transition\n"
               "# a comment\n"
               "\n"
               "sleep 5\n"
               "begin_account_transition {}\n"
               "get_account_transition_epoch\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "ok {\"previousEpoch\":0,\"currentEpoch\":1}\n"
            "ok {\"previousEpoch\":1,\"currentEpoch\":2}\n"
            "ok 2\n");
}

TEST_F(Devtool, AScriptFileIsReadLikeStandardInput) {
  const fs::path file = data_home_ / "script.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(file) << "begin_account_transition\nbegin_account_transition\n";
  auto r = run({"script", file.string()});
  EXPECT_EQ(r.out,
            "ok {\"previousEpoch\":0,\"currentEpoch\":1}\n"
            "ok {\"previousEpoch\":1,\"currentEpoch\":2}\n");
}

// A refused command still counts as an answer: the error goes to standard output as a JSON string
// and the status is 0. Status 2 is for input the tool itself cannot use, as in UsageErrorsExitTwo.
TEST_F(Devtool, ErrorsAreJsonStringsAndTheExitStatusStaysZero) {
  struct Case {
    std::vector<std::string> args;
    // The count 4294967296 is 2^32, one more than a u32 can hold. The name with a trailing space
    // is passed as one argument, so the space survives and the expected text has two spaces before
    // "not".
    std::string out;
  } cases[] = {
      {{"invoke", "notify_new_findings", R"({"count":4294967296})"},
       "err \"invalid args `count` for command `notify_new_findings`: invalid value: integer `4294967296`, expected "
       "u32\"\n"},
      {{"invoke", "sync_to_quenbrix", "{}"},
       "err \"invalid args `projectPath` for command `sync_to_quenbrix`: command sync_to_quenbrix missing required "
       "key projectPath\"\n"},
      // Names are granted exactly, as on the desktop's channel: another spelling is no grant.
      {{"invoke", "Begin_account_transition"}, "err \"Command Begin_account_transition not allowed by ACL\"\n"},
      {{"invoke", "begin_account_transition "}, "err \"Command begin_account_transition  not allowed by ACL\"\n"},
      {{"invoke", "--window", "mini", "get_account_transition_epoch"},
       "err \"Command get_account_transition_epoch not allowed by ACL\"\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

// The framework's own commands and a second launch, as the desktop program answers them (the
// channel table in tests/platform_gtk holds the refusals on both backends).
TEST_F(Devtool, FrameworkCommandsAndASecondLaunchAnswerAsOnTheDesktop) {
  const std::string link = "quenbrix://auth/callback?code=abc";
  auto r = run({"script"},
               "plugin:event|listen {\"event\":\"watcher:error\"}\n"
               "plugin:dialog|open {\"options\":{\"multiple\":true}}\n"
               "plugin:deep-link|get_current\n"
               "desktop launch " +
                   link +
                   "\n"
                   "desktop launch --hidden\n"
                   "plugin:deep-link|get_current\n");
  EXPECT_EQ(r.status, 0);
  // Keeps the answers and the deep-link events, in the order they were printed.
  std::vector<std::string> seen;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // What the program emits on its own at start-up is not this test's business.
    if (line.rfind("event ", 0) != 0 || line.find("deep-link") != std::string::npos) seen.push_back(line);
  }
  // get_current answers null before the launch and the link after it. The launch itself prints
  // only its event, addressed to the main window, and the hidden launch prints none.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ok 1",
                      "ok null",  // the headless chooser is cancelled
                      "ok null", "event main deep-link://new-url [\"" + link + "\"]",
                      "ok [\"" + link + "\"]",  // a launch without a link keeps the last one
                  }));
}

TEST_F(Devtool, UsageErrorsExitTwo) {
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"invoke"}).status, 2);
  EXPECT_EQ(run({"invoke", "get_account_transition_epoch", "{not json"}).status, 2);
  EXPECT_EQ(run({"frobnicate"}).status, 2);
  // The first line has run and printed its answer before the second is found to be bad, so a
  // script is not checked as a whole up front.
  auto bad_line = run({"script"}, "get_account_transition_epoch\nbegin_account_transition {oops\n");
  EXPECT_EQ(bad_line.status, 2);
  EXPECT_EQ(bad_line.out, "ok 0\n");
}

TEST_F(Devtool, AScriptLineNestedPastTheBoundIsRefusedNotFatal) {
  // Two levels give "[[]]"; 300000 levels make a line of over 600000 characters.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Deep enough to overflow the stack of any recursive copy or dump.
  auto deep = run({"script"}, "get_account_transition_epoch\nbegin_account_transition " + nested(300000) + "\n", true);
  EXPECT_EQ(deep.status, 2);
  EXPECT_NE(deep.out.find("ok 0\n"), std::string::npos);
  // The refusal is written to the error stream, which is why this run folds it into the output. A
  // failure prints just the first 200 characters, not the whole text.
  EXPECT_NE(deep.out.find("line 2: JSON nested deeper than 512 levels"), std::string::npos) << deep.out.substr(0, 200);
  // At the bound the line is read and the command answers.
  auto at_bound = run({"script"}, "begin_account_transition " + nested(512) + "\n");
  // The bound is inclusive: 512 levels pass, and the message above refuses what is deeper.
  EXPECT_EQ(at_bound.status, 0);
  EXPECT_EQ(at_bound.out, "ok {\"previousEpoch\":0,\"currentEpoch\":1}\n");
}

TEST_F(Devtool, ATimedLinePrintsTheAnswerThenTheCommandsElapsedMilliseconds) {
  auto r = run({"script"}, "time begin_account_transition\ntime get_account_transition_epoch {}\n");
  EXPECT_EQ(r.status, 0);
  // Elapsed times vary, so just their form is fixed: digits, a point and three decimals.
  // regex_match must cover the whole output, so an extra line or a changed order fails too.
  const std::regex expected(
      "ok \\{\"previousEpoch\":0,\"currentEpoch\":1\\}\n"
      "time begin_account_transition [0-9]+\\.[0-9]{3}\n"
      "ok 1\n"
      "time get_account_transition_epoch [0-9]+\\.[0-9]{3}\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  // Only one command, awaited, can be timed.
  for (const char* line : {"time\n", "time sleep 5\n", "time desktop tray\n", "&time get_account_transition_epoch\n",
                           "time time get_account_transition_epoch\n", "time &get_account_transition_epoch\n"}) {
    // Each line is refused before its command runs: the output stays empty even where the line
    // names a valid command.
    auto bad = run({"script"}, line);
    EXPECT_EQ(bad.status, 2) << line;
    EXPECT_EQ(bad.out, "") << line;
  }
}

TEST_F(Devtool, ResolvesTheDataFolderAsTheProgramDoes) {
  fs::create_directories(data_home_ / "com.quenbrix.companion");
  // The old file works as a marker: the run must remove it but keep its folder, which shows that
  // the program resolved its data folder to this one under the test's data home.
  std::ofstream(data_home_ / "com.quenbrix.companion" / "crash.log") << "old";
  auto r = run({"invoke", "get_account_transition_epoch"});
  EXPECT_EQ(r.out, "ok 0\n");
  EXPECT_TRUE(fs::is_directory(data_home_ / "com.quenbrix.companion"));
  EXPECT_FALSE(fs::exists(data_home_ / "com.quenbrix.companion" / "crash.log"));
}

}  // namespace
