// parse_fdx_file end to end: companion-devtool assembles the program with the headless desktop and
// runs a script; its output lines are the answers and events the web view would see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/json.h"

namespace {

namespace fs = std::filesystem;

struct DevtoolScript : ::testing::Test {
  fs::path dir;
  DevtoolScript() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("qc-devtool-fdx-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
  }
  ~DevtoolScript() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // The output lines of one script run.
  std::vector<std::string> script(const std::string& text) {
    const std::string file = write("script.txt", text);
    const std::string command = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" QC_BINARY_DIR "/companion-devtool' script '" +
                                file + "' 2>&1";
    std::vector<std::string> lines;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return lines;
    std::string line;
    for (int c; (c = std::fgetc(out)) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    ::pclose(out);
    return lines;
  }
  static std::string call(const std::string& command, const qc::Json& args) { return command + " " + args.dump() + "\n"; }
};

TEST_F(DevtoolScript, ParseFdxFileRefusesUnwatchedPathsAndBadArguments) {
  const std::string path = write("a.fdx", "<FinalDraft/>");
  const auto lines = script(call("parse_fdx_file", {{"path", path}}) + "parse_fdx_file {}\n" +
                            call("parse_fdx_file", {{"path", 7}}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "err \"not_watched: path is not a watched source\"",
                       "err \"invalid args `path` for command `parse_fdx_file`: command parse_fdx_file missing required key path\"",
                       "err \"invalid args `path` for command `parse_fdx_file`: invalid type: integer `7`, expected a string\""}));
}

TEST_F(DevtoolScript, ParseFdxFileOfAWatchedScreenplay) {
  const std::string good = write("good.fdx",
                                 "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>Rain &amp; wind</Text></Paragraph>"
                                 "</Content></FinalDraft>");
  const std::string bad = write("bad.fdx", "<FinalDraft><Content><Paragraph></Content></FinalDraft>");
  const std::string large = write("large.fdx", "");
  fs::resize_file(large, 52'428'801);
  const std::string latin1 = write("latin1.fdx", "<FinalDraft>\xE9</FinalDraft>");
  const std::string missing = (dir / "missing.fdx").string();

  const auto probe = script(call("start_watching", {{"path", good}}));
  if (probe.empty() || probe[0] == "err \"command start_watching is not built yet\"")
    GTEST_SKIP() << "start_watching is not built yet";

  std::string text;
  // A watched file that disappears is covered by the command's own tests: a script cannot
  // delete a file between two of its lines, and start_watching refuses a path that is gone.
  for (const auto& p : {good, bad, large, latin1}) text += call("start_watching", {{"path", p}});
  for (const auto& p : {good, bad, large, latin1}) text += call("parse_fdx_file", {{"path", p}});
  text += call("parse_fdx_file", {{"path", missing}});
  auto lines = script(text);
  // The start_watching answers, then one block per parse.
  ASSERT_GE(lines.size(), 4u);
  std::vector<std::string> parse_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < 4 && lines[i].rfind("ok ", 0) == 0) continue;
    if (lines[i].rfind("event * fdx:", 0) == 0 || lines[i].rfind("event * watcher:signal", 0) == 0) continue;
    parse_lines.push_back(lines[i]);
  }
  const auto error_event = [](const std::string& path, const std::string& code, const std::string& message) {
    return "event * watcher:error " +
           qc::Json{{"path", path}, {"code", code}, {"message", message}, {"transition_epoch", 0}}.dump();
  };
  const std::string xml_error = "XML parse error: end tag </Content> does not match the open element <Paragraph> at byte 32";
  const std::string too_large = "source file " + large + " is 52428801 bytes, exceeds the 52428800-byte cap";
  const std::string not_utf8 = "stream did not contain valid UTF-8: invalid byte sequence at index 12";
  EXPECT_EQ(parse_lines,
            (std::vector<std::string>{
                R"(ok {"title":"","paragraphs":[{"paragraph_type":{"type":"Action"},"text":"Rain & wind"}],"parser_version":"3"})",
                error_event(bad, "corrupt_fdx", xml_error), "err " + qc::Json(xml_error).dump(),
                error_event(large, "source_too_large", too_large),
                "err " + qc::Json("Failed to read " + large + ": " + too_large).dump(),
                error_event(latin1, "corrupt_fdx", not_utf8),
                "err " + qc::Json("Failed to read " + latin1 + ": " + not_utf8).dump(),
                "err \"not_watched: path is not a watched source\""}));
}

}  // namespace
