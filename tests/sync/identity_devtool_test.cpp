// The identity commands end to end: companion-devtool runs a script against a store in a temp
// folder that already knows one project, while a copy of it lies next to it.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "kit/devtool.h"
#include "sync/sync_fixture.h"

namespace qc::sync {
namespace {

using namespace qc::sync::testing;
namespace fs = std::filesystem;

// The answers of one script run; events are not asserted here.
std::vector<std::string> run_script(const fs::path& xdg, const fs::path& script) {
  qc::testing::DevtoolOptions options;
  options.err = qc::testing::Stderr::Drop;
  std::vector<std::string> lines;
  for (auto& line : qc::testing::run_devtool(xdg, {"script", script.string()}, options).lines()) {
    // With position 0, rfind matches just at the start of the line, so an answer that merely
    // contains "event " is kept. Once the events are gone, the index of an answer equals the index
    // of its command in the script.
    if (line.rfind("event ", 0) != 0) lines.push_back(std::move(line));
  }
  return lines;
}

TEST(DevtoolIdentity, ConflictSeparateAndRelink) {
  // The tool is a separate binary, so a build without it skips this test and does not fail it.
  if (!fs::exists(fs::path(QC_BINARY_DIR) / "companion-devtool")) GTEST_SKIP() << "companion-devtool not built";
  TempFolder tmp;
  const fs::path original = make_identified_bundle(tmp.path(), "Novel", "PROJ-1");
  const fs::path copy = make_identified_bundle(tmp.path() / "copy", "Novel", "PROJ-1");
  const fs::path xdg = tmp.path() / "xdg";
  {
    // Seeds the store inside its own block, so that the database handle is destroyed before the
    // tool opens the same file.
    fs::create_directories(xdg / "com.quenbrix.companion");
    auto db = store::migrate_schema((xdg / "com.quenbrix.companion" / "companion.sqlite3").string());
    ASSERT_TRUE(db.ok()) << db.error().text();
    store::SourceUpsert row;
    row.id = "scrivener:scrivx-id:PROJ-1";
    row.platform = "scrivener";
    row.canonical_path = original.string();
    row.fingerprint = "scrivx-id:PROJ-1";
    ASSERT_TRUE(store::upsert_source(*db, row).ok());
  }
  // Dumping the path as JSON adds the quotes and escapes, which keeps the script lines valid even
  // if the path holds backslashes or quotes.
  const std::string C = Json(copy.string()).dump();
  const std::string missing = (tmp.path() / "nowhere" / "Novel.scriv").string();
  const fs::path script = tmp.path() / "script.txt";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // tool reads the script. Each command takes one line, seven in all.
  std::ofstream(script) << "get_identity_conflict {\"projectPath\":" << C << ",\"transitionEpoch\":0}\n"
                        << "resolve_identity_conflict {\"projectPath\":" << C
                        << ",\"choice\":\"Replace\",\"transitionEpoch\":0}\n"
                        << "resolve_identity_conflict {\"projectPath\":" << C
                        << ",\"choice\":\"separate\",\"transitionEpoch\":0}\n"
                        << "get_identity_conflict {\"projectPath\":" << C << ",\"transitionEpoch\":0}\n"
                        << "relink_source {\"originalPath\":" << Json(original.string()).dump()
                        << ",\"newPath\":" << Json(missing).dump() << ",\"transitionEpoch\":0}\n"
                        << "mark_source_needs_relink {\"originalPath\":" << Json(original.string()).dump()
                        << ",\"transitionEpoch\":0}\n"
                        << "mark_source_recovered {\"originalPath\":" << Json(original.string()).dump()
                        << ",\"transitionEpoch\":0}\n";
  const auto lines = run_script(xdg, script);
  std::string transcript;
  for (const auto& l : lines) transcript += l + "\n";
  SCOPED_TRACE(transcript);
  ASSERT_EQ(lines.size(), 7u);
  const Json pair = Json{{"stored_path", original.string()}, {"new_path", copy.string()}};
  EXPECT_EQ(lines[0], "ok " + pair.dump());
  EXPECT_EQ(lines[1], "err \"unknown identity choice\"");
  EXPECT_EQ(lines[2], "ok true");
  EXPECT_EQ(lines[3], "ok null");
  // The failed relink leaves the source at its original path, which is why the next two commands
  // can still address it there.
  EXPECT_EQ(lines[4], "err " + Json("could not read new source path: " + missing).dump());
  EXPECT_EQ(lines[5], "ok null");
  // Recovery succeeds because the command before it set needs_relink and the original bundle still
  // lies at its path with the identifier PROJ-1.
  EXPECT_EQ(lines[6], "ok true");
}

}  // namespace
}  // namespace qc::sync
