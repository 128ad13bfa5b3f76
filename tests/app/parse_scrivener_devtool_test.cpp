// parse_scrivener_project end to end through companion-devtool script: the answers and events the
// web view would see, for a watched fixture bundle.
#include <gtest/gtest.h>

#include <map>

#include "common/json.h"
#include "kit/devtool.h"
#include "readers/scriv_fixture.h"

namespace {

using namespace qc::readers::testing;

// Output comes back raw, one string per line with events mixed in among the answers, so a case
// that wants certain lines must filter them itself.
struct ScrivenerDevtool : ::testing::Test {
  TempFolder dir;
  std::vector<std::string> script(const std::string& text) {
    return qc::testing::devtool_script(dir.path() / "data", text);
  }
  // Dumping the path through Json escapes quotes and backslashes in it, and the closing newline
  // lets calls be joined with + into one script.
  static std::string call(const std::string& command, const std::string& path) {
    return command + " " + qc::Json{{"path", path}}.dump() + "\n";
  }
};

TEST_F(ScrivenerDevtool, UnwatchedPathsAndBadArgumentsAreRefused) {
  // The bundle is complete on disk but no start_watching precedes the call, so the refusal comes
  // from the missing watch and not from a missing file.
  const auto bundle = make_bundle(dir.path(), "Novel", scrivx(""), std::map<std::string, std::string>{});
  EXPECT_EQ(script(call("parse_scrivener_project", bundle.string()) + "parse_scrivener_project {}\n"),
            (std::vector<std::string>{"err \"not_watched: path is not a watched source\"",
                                      "err \"invalid args `path` for command `parse_scrivener_project`: command "
                                      "parse_scrivener_project missing required key path\""}));
}

TEST_F(ScrivenerDevtool, WatchedBundleAnswersItsParseResultAndFailuresSendEventsFirst) {
  // The second item's uuid is "..", which would step out of the data folder if used as a path
  // segment. In the first, the RTF text holds a backslash before the line break, which reads back
  // as a plain "\n".
  const auto bundle =
      make_bundle(dir.path(), "Novel", scrivx(binder_item("A", "Text", "One") + binder_item("..", "Text", "Dots")),
                  std::map<std::string, std::string>{{"A", cocoa_rtf("Hello\\\nworld")}});
  // A bundle that can be watched (it has its Files/Data folder) but holds no binder file.
  fs::create_directories(dir.path() / "empty.scriv" / "Files" / "Data");
  const std::string empty = (dir.path() / "empty.scriv").string();
  const auto probe = script(call("start_watching", bundle.string()));
  if (probe.empty() || probe[0] == "err \"command start_watching is not built yet\"")
    GTEST_SKIP() << "start_watching is not built yet";

  const auto lines = script(call("start_watching", bundle.string()) + call("start_watching", empty) +
                            call("parse_scrivener_project", bundle.string()) + call("parse_scrivener_project", empty));
  std::vector<std::string> parse_lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 is a prefix check. A parse answer opens with its title, which tells it
    // from the other ok lines, while each err line is kept, so a refused start_watching would show
    // up as an extra entry below.
    if (lines[i].rfind("event * watcher:error", 0) != 0 && lines[i].rfind("ok {\"title\"", 0) != 0 &&
        lines[i].rfind("err ", 0) != 0)
      continue;  // the watch answers and the watchers' own events
    parse_lines.push_back(lines[i]);
  }
  const auto event = [](const std::string& path, const std::string& code, const std::string& message) {
    return "event * watcher:error " +
           qc::Json{{"path", path}, {"code", code}, {"message", message}, {"transition_epoch", 0}}.dump();
  };
  const std::string no_scrivx = "No .scrivx file found in " + empty;
  // Comparing the whole list pins the order too: each event stands before the answer it belongs
  // to. The refused segment costs "Dots" its content key but leaves the document in the tree,
  // whereas a bundle without a binder fails as a whole.
  EXPECT_EQ(
      parse_lines,
      (std::vector<std::string>{
          event(bundle.string(), "invalid_source_segment", "source path segment .. is not a single normal component"),
          R"(ok {"title":"Novel","documents":[{"title":"One","content":"Hello\nworld","children":[],"uuid":"A",)"
          R"("item_type":"Text","include_in_compile":true},{"title":"Dots","children":[],"uuid":"..",)"
          R"("item_type":"Text","include_in_compile":true}]})",
          event(empty, "corrupt_scrivx", no_scrivx), "err " + qc::Json(no_scrivx).dump()}));
}

}  // namespace
