// parse_fdx_file end to end: companion-devtool assembles the program with the headless desktop and
// runs a script; its output lines are the answers and events the web view would see.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/json.h"
#include "kit/devtool.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, with manuscripts directly in it and the program's data
// under "data". Scripts run by the same test share that data folder.
struct DevtoolScript : ::testing::Test {
  // Must be declared before `dir`, which is initialised from it.
  qc::testing::TempFolder folder{"qc-devtool-fdx"};
  const fs::path dir = folder.path();
  std::string write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir / name;
    qc::testing::write_file(p, bytes);
    return p.string();
  }
  // The output lines of one script run. `on_line` sees each line as it arrives, while the
  // script may still be sleeping.
  std::vector<std::string> script(const std::string& text,
                                  const std::function<void(const std::string&)>& on_line = {}) {
    qc::testing::DevtoolOptions options;
    options.on_line = on_line;
    return qc::testing::devtool_script(dir / "data", text, options);
  }
  // A script line is one command, so the dumped arguments have to stay on a single line.
  static std::string call(const std::string& command, const qc::Json& args) {
    return command + " " + args.dump() + "\n";
  }
};

// The file exists and can be read, so the first refusal comes from the missing watch alone. The
// other two calls fail on their arguments, one absent and one of the wrong type.
TEST_F(DevtoolScript, ParseFdxFileRefusesUnwatchedPathsAndBadArguments) {
  const std::string path = write("a.fdx", "<FinalDraft/>");
  const auto lines =
      script(call("parse_fdx_file", {{"path", path}}) + "parse_fdx_file {}\n" + call("parse_fdx_file", {{"path", 7}}));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "err \"not_watched: path is not a watched source\"",
          "err \"invalid args `path` for command `parse_fdx_file`: command parse_fdx_file missing required key path\"",
          "err \"invalid args `path` for command `parse_fdx_file`: invalid type: integer `7`, expected a string\""}));
}

// Parses one good screenplay and four that fail in different ways (bad XML, too large, not UTF-8,
// deleted), all watched, then a path that was never watched.
TEST_F(DevtoolScript, ParseFdxFileOfAWatchedScreenplay) {
  const std::string good =
      write("good.fdx",
            "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>Rain &amp; wind</Text></Paragraph>"
            "</Content></FinalDraft>");
  const std::string bad = write("bad.fdx", "<FinalDraft><Content><Paragraph></Content></FinalDraft>");
  const std::string large = write("large.fdx", "");
  // One byte over the cap of 52428800, which is 50 * 1024 * 1024. Resizing sets the length without
  // the test having to write that much.
  fs::resize_file(large, 52'428'801);
  // In UTF-8 the byte E9 opens a three-byte sequence, and the `<` after it cannot continue one.
  // "<FinalDraft>" takes up bytes 0 to 11, hence index 12 in the message.
  const std::string latin1 = write("latin1.fdx", "<FinalDraft>\xE9</FinalDraft>");
  const std::string missing = (dir / "missing.fdx").string();
  const std::string gone = write("gone.fdx", "<FinalDraft/>");

  // A separate run that finds out whether the command exists, so that a build without it skips the
  // test instead of failing.
  const auto probe = script(call("start_watching", {{"path", good}}));
  if (probe.empty() || probe[0] == "err \"command start_watching is not built yet\"")
    GTEST_SKIP() << "start_watching is not built yet";

  // The watched file "gone" is deleted while the script sleeps between the watches and the parses.
  std::string text;
  for (const auto& p : {good, bad, large, latin1, gone}) text += call("start_watching", {{"path", p}});
  text += "sleep 1500\n";
  for (const auto& p : {good, bad, large, latin1, gone}) text += call("parse_fdx_file", {{"path", p}});
  text += call("parse_fdx_file", {{"path", missing}});
  std::size_t watched = 0;
  // The file has to exist while its watch is started and be gone before it is parsed, so it is
  // removed at the fifth success, inside the script's 1500 ms sleep.
  const auto lines = script(text, [&](const std::string& line) {
    if (line.rfind("ok {\"success\":true", 0) == 0 && ++watched == 5) fs::remove(gone);
  });
  // With fewer than five successes the file was never removed and the expected answers below would
  // not apply.
  ASSERT_EQ(watched, 5u);
  // Only the parse answers and their events; the watches' own events are not this test's.
  std::vector<std::string> parse_lines;
  // Events of other names, watcher:error among them, stay in the comparison, so an unexpected one
  // fails the test.
  for (const auto& line : lines) {
    if (line.rfind("ok {\"success\"", 0) == 0) continue;
    if (line.rfind("event * fdx:", 0) == 0 || line.rfind("event * watcher:signal", 0) == 0) continue;
    parse_lines.push_back(line);
  }
  // The epoch is 0 because the script begins no account transition.
  const auto error_event = [](const std::string& path, const std::string& code, const std::string& message) {
    return "event * watcher:error " +
           qc::Json{{"path", path}, {"code", code}, {"message", message}, {"transition_epoch", 0}}.dump();
  };
  // Byte 32 is where </Content> starts: 12 bytes of <FinalDraft>, 9 of <Content> and 11 of
  // <Paragraph> come before it.
  const std::string xml_error =
      "XML parse error: end tag </Content> does not match the open element <Paragraph> at byte 32";
  const std::string too_large = "source file " + large + " is 52428801 bytes, exceeds the 52428800-byte cap";
  const std::string not_utf8 = "stream did not contain valid UTF-8: invalid byte sequence at index 12";
  const std::string not_found = "No such file or directory (os error 2)";
  // Ten lines: one for the good file, an event and then an error for each of the four failing
  // ones, and a lone error for the unwatched path. The XML error is answered as it stands, while
  // the other three failures get the "Failed to read" prefix in the answer but not in the event.
  EXPECT_EQ(
      parse_lines,
      (std::vector<std::string>{
          R"(ok {"title":"","paragraphs":[{"paragraph_type":{"type":"Action"},"text":"Rain & wind"}],"parser_version":"3"})",
          error_event(bad, "corrupt_fdx", xml_error), "err " + qc::Json(xml_error).dump(),
          error_event(large, "source_too_large", too_large),
          "err " + qc::Json("Failed to read " + large + ": " + too_large).dump(),
          error_event(latin1, "corrupt_fdx", not_utf8),
          "err " + qc::Json("Failed to read " + latin1 + ": " + not_utf8).dump(),
          error_event(gone, "corrupt_fdx", not_found),
          "err " + qc::Json("Failed to read " + gone + ": " + not_found).dump(),
          "err \"not_watched: path is not a watched source\""}));
}

}  // namespace
