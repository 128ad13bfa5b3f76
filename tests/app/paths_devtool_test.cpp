// A manuscript picked through a folder that is a symbolic link, driven through every command that
// names it: each reads the path into the one spelling the store and the watches keep, so the
// source that the sync stored is the one the settings, the watch commands and the removal find.
#include <gtest/gtest.h>

#include <map>

#include "common/json.h"
#include "kit/devtool.h"
#include "readers/scriv_fixture.h"

namespace {

using namespace qc::readers::testing;
using qc::Json;

// One bundle with two names: commands are given the path through the link, and answers are
// expected to carry the canonical one.
struct LinkedFolderDevtool : ::testing::Test {
  TempFolder dir;
  fs::path bundle;
  std::string canonical, linked;

  // The bundle has to be on disk before its path is resolved, because fs::canonical fails on a
  // path that does not exist. It also resolves links in the temporary folder's own path, so the
  // expected value holds on systems where that folder is itself reached through one.
  void SetUp() override {
    bundle = make_bundle(dir.path() / "real", "Novel", scrivx(binder_item("A", "Text", "One")),
                         std::map<std::string, std::string>{{"A", cocoa_rtf("First")}});
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
    canonical = fs::canonical(bundle).string();
    linked = (dir.path() / "linked" / "Novel.scriv").string();
  }

  std::vector<Json> run(const std::string& text) {
    std::vector<Json> answers;
    // Event lines are dropped, which leaves one entry per answer, so an answer's index equals its
    // command's place in the script.
    for (const auto& line : qc::testing::devtool_script(dir.path() / "data", text)) {
      if (line.rfind("ok ", 0) == 0) answers.push_back(Json{{"ok", Json::parse(line.substr(3))}});
      if (line.rfind("err ", 0) == 0) answers.push_back(Json{{"err", Json::parse(line.substr(4))}});
    }
    return answers;
  }
  static std::string line(const std::string& name, const Json& args) { return name + " " + args.dump() + "\n"; }
  static Json settings(const std::string& frequency, bool paused) {
    return {{"frequency", frequency},   {"paused", paused}, {"includeNonCompile", false},
            {"includeResearch", false}, {"title", "Novel"}, {"excludedUnitIds", Json::array()}};
  }
  std::string sync(const std::string& path) const {
    return line("sync_to_quenbrix",
                {{"projectPath", path},
                 {"apiUrl", "https://example.invalid"},
                 {"sourceScope",
                  {{"includeResearch", false}, {"includeNonCompile", false}, {"excludedUnitIds", Json::array()}}},
                 {"transitionEpoch", 0}});
  }
};

// The spelling changes between the link and the link with a trailing slash from one command to the
// next, so a command that compared the raw text would miss what an earlier one stored. The numbers
// beside the commands are the indexes used in the checks.
TEST_F(LinkedFolderDevtool, EveryCommandNamesTheSourceTheSyncStored) {
  const std::string trailing = linked + "/";
  const auto a = run(line("start_watching", {{"path", linked}, {"ownerEpoch", 0}}) +  // 0
                     line("get_watched_paths", Json::object()) +                      // 1
                     line("parse_scrivener_project", {{"path", trailing}}) +          // 2
                     sync(linked) +                                                   // 3
                     line("mark_sync_complete", {{"projectPath", linked},             // 4
                                                 {"accepted", true},
                                                 {"transitionEpoch", 0}}) +
                     line("update_source_settings", {{"path", trailing},  // 5
                                                     {"projectId", "proj-1"},
                                                     {"settings", settings("manual", true)},
                                                     {"transitionEpoch", 0}}) +
                     line("list_watched_sources", Json::object()) +  // 6
                     line("reassign_watcher_owner",                  // 7
                          {{"path", linked}, {"previousOwnerEpoch", 0}, {"newOwnerEpoch", 0}}) +
                     line("stop_watching", {{"path", trailing}}) +                      // 8
                     line("start_watching", {{"path", trailing}, {"ownerEpoch", 0}}) +  // 9
                     line("remove_source", {{"path", linked}, {"ownerEpoch", 0}}) +     // 10
                     line("get_watched_paths", Json::object()) +                        // 11
                     line("list_watched_sources", Json::object()));                     // 12
  // Stops here on a wrong count, since the checks below index straight into the list and one
  // missing answer would shift all that follow.
  ASSERT_EQ(a.size(), 13u);
  SCOPED_TRACE(Json(a).dump());
  EXPECT_EQ(a[0], (Json{{"ok", {{"success", true}, {"cloud_sync_warning", nullptr}, {"path", canonical}}}}));
  EXPECT_EQ(a[1], (Json{{"ok", Json::array({canonical})}}));
  EXPECT_TRUE(a[2].contains("ok"));
  // The id given by the sync is the reference: update_source_settings, called with the trailing
  // slash, has to answer with this same id to show that it found the stored source and made no
  // second one.
  const Json source_id = a[3]["ok"]["source_id"];
  ASSERT_TRUE(source_id.is_string());
  EXPECT_EQ(a[4]["ok"]["error"], nullptr);
  EXPECT_EQ(a[5], (Json{{"ok", source_id}}));
  ASSERT_EQ(a[6]["ok"].size(), 1u);
  EXPECT_EQ(a[6]["ok"][0]["path"], canonical);
  EXPECT_EQ(a[6]["ok"][0]["projectId"], "proj-1");
  EXPECT_EQ(a[6]["ok"][0]["settings"]["frequency"], "manual");
  EXPECT_EQ(a[7], (Json{{"ok", true}}));
  // The watch was started without the trailing slash and is stopped with it, then started again so
  // that remove_source meets a live watch.
  EXPECT_EQ(a[8], (Json{{"ok", true}}));
  EXPECT_EQ(a[9]["ok"]["path"], canonical);
  EXPECT_EQ(a[10], (Json{{"ok", true}}));
  // After the removal both lists are empty: the watch went together with the stored source.
  EXPECT_EQ(a[11], (Json{{"ok", Json::array()}}));
  EXPECT_EQ(a[12], (Json{{"ok", Json::array()}}));
}

// The first import holds two entries, of which the one with the empty path is not counted, hence
// the answer 1. The second names the same manuscript by its canonical path with another project.
TEST_F(LinkedFolderDevtool, TheLegacyImportStoresTheSpellingTheSyncFinds) {
  const auto a =
      run(line("import_legacy_sources",
               {{"entries", Json::array({{{"path", linked + "//"}, {"projectId", "proj-1"}}, {{"path", ""}}})}}) +
          line("import_legacy_sources", {{"entries", Json::array({{{"path", canonical}, {"projectId", "proj-2"}}})}}) +
          sync(linked) + line("list_watched_sources", Json::object()));
  ASSERT_EQ(a.size(), 4u);
  SCOPED_TRACE(Json(a).dump());
  EXPECT_EQ(a[0], (Json{{"ok", 1}}));
  // The same manuscript again, already bound: nothing is written.
  EXPECT_EQ(a[1], (Json{{"ok", 0}}));
  ASSERT_TRUE(a[2].contains("ok"));
  ASSERT_EQ(a[3]["ok"].size(), 1u);
  EXPECT_EQ(a[3]["ok"][0]["path"], canonical);
  // The binding from the first import stands. The later import with proj-2 does not replace it,
  // and neither does the sync through the link.
  EXPECT_EQ(a[3]["ok"][0]["projectId"], "proj-1");
}

TEST_F(LinkedFolderDevtool, AMissingPathIsQuotedAsWritten) {
  // The slash is added after the path is turned into text, so it has to reappear in the message.
  // Nothing exists at this path to resolve, which is why start_watching quotes what it was given,
  // while update_source_settings answers that no such source is linked.
  const std::string gone = (dir.path() / "linked" / "Gone.scriv").string() + "/";
  const auto a = run(
      line("start_watching", {{"path", gone}, {"ownerEpoch", 0}}) +
      line("update_source_settings",
           {{"path", gone}, {"projectId", nullptr}, {"settings", settings("manual", false)}, {"transitionEpoch", 0}}));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], (Json{{"err", "Path does not exist: " + gone}}));
  EXPECT_EQ(a[1], (Json{{"err", "source is no longer linked"}}));
}

}  // namespace
