/*
 * Exercises the identity calls (conflict lookup and resolution, relink, recovery, needs-relink
 * marking) directly against a store rig, then checks both the answer and the rows left behind.
 * Answers have two layers: an error means the call itself failed, while a false or empty value
 * inside a success means there was nothing to do or the change was refused. That is why the tests
 * dereference with * before judging the outcome. The last argument is the transition epoch: 0 is
 * accepted by a fresh rig, 9 is stale. Tests that count warnings create a WarnLog first, which
 * empties the process-wide list.
 */
#include "sync/identity_bodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "common/digest.h"
#include "common/log.h"
#include "readers/ids.h"
#include "store/identity.h"
#include "sync/sync_fixture.h"

namespace qc::sync {
namespace {

using namespace qc::sync::testing;
namespace fs = std::filesystem;

// Builds the id a source gets when just its path is known: both optional arguments stay empty, so
// the platform and the path alone decide it. The tests use it to tell a path-based id from an
// identity-based one.
std::string source_id_of_path(const std::string& path) {
  return readers::make_source_id(platform_of_path(path), std::nullopt, path, std::nullopt);
}

// Collects WARN lines of the store's target for the test's duration.
struct WarnLog {
  // The lines live in a function-local static and not in the object, because this struct never
  // removes the sink it installs: a warning may still arrive after the WarnLog is gone and needs
  // somewhere to go.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Installs the sink once per process but clears the list for each object. Warnings from tests
  // without a WarnLog may land in the same list, so without the clear the exact line counts below
  // would depend on test order.
  WarnLog() {
    static std::once_flag once;
    std::call_once(once, [] {
      set_log_sink([](LogLevel level, std::string_view target, std::string_view message) {
        if (level != LogLevel::Warn || target != "quenbrix_companion::db") return;
        std::lock_guard lock(mutex());
        lines().emplace_back(message);
      });
    });
    std::lock_guard lock(mutex());
    lines().clear();
  }
  // Returns a copy made under the lock, so a test can index it without holding the mutex while the
  // sink may still append to the shared list.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex());
    return lines();
  }
};

// A project stored at its path and a copy of it next to it.
struct CopyRig : StoreRig {
  fs::path original;
  fs::path copy;
  // Both bundles carry the identifier PROJ-1 but just the original is registered. A lookup by the
  // copy's path therefore meets a stored source with the same fingerprint at another path, which
  // is the conflict these tests need.
  CopyRig() {
    original = make_identified_bundle(tmp.path(), "Novel", "PROJ-1");
    copy = make_identified_bundle(tmp.path() / "copy", "Novel", "PROJ-1");
    add_source("scrivener:scrivx-id:PROJ-1", original.string(), "scrivx-id:PROJ-1");
  }
};

TEST(IdentityConflictCommands, GetAndResolve) {
  CopyRig rig;
  // The outer result tells whether the call was accepted, the inner value whether a conflict
  // exists. Both are asserted before the paths are read through it.
  auto conflict = get_identity_conflict(rig.state, rig.env, rig.copy.string(), 0);
  ASSERT_TRUE(conflict.ok()) << conflict.error();
  ASSERT_TRUE(*conflict);
  EXPECT_EQ((*conflict)->stored_path, rig.original.string());
  EXPECT_EQ((*conflict)->new_path, rig.copy.string());
  // The registered path itself has no conflict.
  EXPECT_FALSE(*get_identity_conflict(rig.state, rig.env, rig.original.string(), 0));

  // A choice in another letter case is refused before anything is read or written.
  for (const char* choice : {"Replace", "SEPARATE", ""}) {
    auto refused = resolve_identity_conflict(rig.state, rig.env, rig.copy.string(), choice, 0);
    ASSERT_FALSE(refused.ok()) << choice;
    EXPECT_EQ(refused.error(), "unknown identity choice");
  }
  // The three refused answers left no decision behind, so the conflict is still open for the valid
  // choice that follows.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM source_identity_decisions"), 0);

  auto separate = resolve_identity_conflict(rig.state, rig.env, rig.copy.string(), "separate", 0);
  ASSERT_TRUE(separate.ok()) << separate.error();
  EXPECT_TRUE(*separate);
  EXPECT_FALSE(*get_identity_conflict(rig.state, rig.env, rig.copy.string(), 0));
  // Settled once and for all: a second answer finds no conflict and stores nothing.
  EXPECT_FALSE(*resolve_identity_conflict(rig.state, rig.env, rig.copy.string(), "replace", 0));
  // Still one decision and still the original path: the late "replace" neither added a row nor
  // moved the source.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM source_identity_decisions"), 1);
  EXPECT_EQ(rig.column("scrivener:scrivx-id:PROJ-1", "canonical_path"), rig.original.string());
}

TEST(IdentityConflictCommands, ReplaceMovesTheStoredSource) {
  CopyRig rig;
  auto replaced = resolve_identity_conflict(rig.state, rig.env, rig.copy.string(), "replace", 0);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_TRUE(*replaced);
  // Replacing keeps the source id and changes its path to the copy. The copy is then the
  // registered path, so the lookup below finds no conflict.
  EXPECT_EQ(rig.column("scrivener:scrivx-id:PROJ-1", "canonical_path"), rig.copy.string());
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM source_identity_decisions WHERE choice = 'replace'"), 1);
  EXPECT_FALSE(*get_identity_conflict(rig.state, rig.env, rig.copy.string(), 0));
  // Without a conflict nothing is stored.
  EXPECT_FALSE(*resolve_identity_conflict(rig.state, rig.env, rig.copy.string(), "separate", 0));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM source_identity_decisions"), 1);
}

// Pins the order of the checks: when several things are wrong at once, the error returned shows
// which check ran first.
TEST(IdentityCommands, GuardAndStoreErrorsComeFirst) {
  CopyRig rig;
  struct Case {
    const char* name;
    std::function<std::string()> call;
  };
  const std::string copy = rig.copy.string();
  // Each lambda returns just the error text, so calls with different result types fit in one
  // table. The entry with choice "x" and epoch 9 must report the stale transition, which shows
  // that the guard runs before the choice is examined.
  const Case cases[] = {
      {"get", [&] { return get_identity_conflict(rig.state, rig.env, copy, 9).error(); }},
      {"resolve with a bad choice",
       [&] { return resolve_identity_conflict(rig.state, rig.env, copy, "x", 9).error(); }},
      {"recovered", [&] { return mark_source_recovered(rig.state, rig.env, copy, 9).error(); }},
      {"needs relink", [&] { return mark_source_needs_relink(rig.state, rig.env, copy, 9).error(); }},
      {"relink", [&] { return relink_source(rig.state, rig.env, copy, copy, 9).error(); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), "stale account transition") << c.name;

  // An unreadable new path is reported before the guard is even asked.
  auto unreadable = relink_source(rig.state, rig.env, copy, "/nowhere/Pilot.fdx", 9);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "could not read new source path: /nowhere/Pilot.fdx");

  // Empties the store handle held behind the lock. With epoch 0 the calls get past the guard and
  // stop at the missing store instead.
  rig.state.db.lock()->reset();
  EXPECT_EQ(get_identity_conflict(rig.state, rig.env, copy, 0).error(), "local metadata store is unavailable");
  EXPECT_EQ(mark_source_needs_relink(rig.state, rig.env, copy, 0).error(), "local metadata store is unavailable");
}

// The old bundle is never created on disk, just its path is stored, as after a move outside the
// program. The stored fingerprint decides: PROJ-2 answers false and leaves the path alone, PROJ-1
// is accepted.
TEST(RelinkSource, MovesOnlyTheSameProject) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  const fs::path old_bundle = dir / "old" / "Novel.scriv";
  const fs::path moved = make_identified_bundle(dir / "new", "Novel", "PROJ-1");
  const fs::path stranger = make_identified_bundle(dir / "other", "Novel", "PROJ-2");
  rig.add_source("scrivener:scrivx-id:PROJ-1", old_bundle.string(), "scrivx-id:PROJ-1", 10,
                 store::kSourceStatusNeedsRelink);

  EXPECT_FALSE(*relink_source(rig.state, rig.env, old_bundle.string(), stranger.string(), 0));
  EXPECT_EQ(rig.column("scrivener:scrivx-id:PROJ-1", "canonical_path"), old_bundle.string());

  auto ok = relink_source(rig.state, rig.env, old_bundle.string(), moved.string(), 0);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(*ok);
  EXPECT_EQ(rig.column("scrivener:scrivx-id:PROJ-1", "canonical_path"), moved.string());
  // The row started as needs_relink, so a successful relink has to reset the status as well as the
  // path.
  EXPECT_EQ(rig.column("scrivener:scrivx-id:PROJ-1", "status"), "active");
  // An unknown source is a refusal, not an error.
  EXPECT_FALSE(*relink_source(rig.state, rig.env, (dir / "unknown.scriv").string(), moved.string(), 0));
}

TEST(RelinkSource, SourcesWithoutFingerprint) {
  WarnLog log;
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  write_file(dir / "new" / "Pilot.fdx", "pilot");
  const std::string old_path = (dir / "old" / "Pilot.fdx").string();
  const std::string new_path = (dir / "new" / "Pilot.fdx").string();
  // For a Final Draft file the identity-based id is the platform name, a colon and the SHA-256 of
  // the file's content, here the text "pilot".
  const std::string identity_id = "final_draft:" + sha256_hex("pilot");

  // Path-based without fingerprint: moved and re-keyed to its identity-based id.
  rig.add_source(source_id_of_path(old_path), old_path, std::nullopt);
  EXPECT_TRUE(*relink_source(rig.state, rig.env, old_path, new_path, 0));
  EXPECT_EQ(rig.column(identity_id, "canonical_path"), new_path);
  EXPECT_EQ(rig.column(identity_id, "fingerprint"), sha256_hex("pilot"));
  // The re-key renames the row and does not add a second one: nothing is left under the path-based
  // id.
  EXPECT_FALSE(rig.column(source_id_of_path(old_path), "id"));

  // Identity-based without fingerprint: refused with the warn line.
  StoreRig rig2;
  write_file(rig2.tmp.path() / "new" / "Pilot.fdx", "pilot");
  const std::string old2 = (rig2.tmp.path() / "old" / "Pilot.fdx").string();
  rig2.add_source("final_draft:abc", old2, std::nullopt);
  EXPECT_FALSE(*relink_source(rig2.state, rig2.env, old2, (rig2.tmp.path() / "new" / "Pilot.fdx").string(), 0));
  const auto lines = log.taken();
  // The log has been collecting since the start of the test, so exactly one line also means that
  // the first, successful relink warned about nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "relink rejected for source final_draft:abc: no stored fingerprint (source must be re-registered)");

  // The identity-based id is taken: the move still happens, the path-based id stays.
  StoreRig rig3;
  write_file(rig3.tmp.path() / "new" / "Pilot.fdx", "pilot");
  const std::string old3 = (rig3.tmp.path() / "old" / "Pilot.fdx").string();
  const std::string new3 = (rig3.tmp.path() / "new" / "Pilot.fdx").string();
  rig3.add_source(source_id_of_path(old3), old3, std::nullopt);
  // Occupies the id that the re-key would want, with another path and fingerprint, so that
  // renaming the path-based row would collide with an existing one.
  rig3.add_source(identity_id, (rig3.tmp.path() / "elsewhere.fdx").string(), "unrelated");
  EXPECT_TRUE(*relink_source(rig3.state, rig3.env, old3, new3, 0));
  EXPECT_EQ(rig3.column(source_id_of_path(old3), "canonical_path"), new3);
}

// Both sources are found at their stored paths, but neither matches its stored fingerprint any
// more. The Final Draft file is recovered although its text changed; the bundle is refused because
// its project identifier is now PROJ-2 and not PROJ-1.
TEST(MarkSourceRecovered, IdentityRules) {
  WarnLog log;
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  const fs::path bundle = make_identified_bundle(dir, "Novel", "PROJ-2");  // its identifier changed
  write_file(dir / "Pilot.fdx", "changed while missing");
  const std::string fdx = (dir / "Pilot.fdx").string();
  rig.add_source("scrivener:scrivx-id:PROJ-1", bundle.string(), "scrivx-id:PROJ-1", 10,
                 store::kSourceStatusNeedsRelink);
  rig.add_source("final_draft:" + sha256_hex("before"), fdx, sha256_hex("before"), 10, store::kSourceStatusNeedsRelink);

  EXPECT_TRUE(*mark_source_recovered(rig.state, rig.env, fdx, 0));
  // The row is still found under the digest of "before": recovery sets the status and does not
  // re-key the source to the new content.
  EXPECT_EQ(rig.column("final_draft:" + sha256_hex("before"), "status"), "active");
  // Already active: nothing to recover.
  EXPECT_FALSE(*mark_source_recovered(rig.state, rig.env, fdx, 0));

  EXPECT_FALSE(*mark_source_recovered(rig.state, rig.env, bundle.string(), 0));
  EXPECT_EQ(rig.column("scrivener:scrivx-id:PROJ-1", "status"), "needs_relink");
  const auto lines = log.taken();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "event=source.recovery_identity_mismatch source_id=scrivener:scrivx-id:PROJ-1");
}

// Gone.fdx is never written to disk, so marking has to work from the stored path alone.
TEST(MarkSourceNeedsRelink, MarksStoredSourcesOnly) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  const std::string gone = (dir / "Gone.fdx").string();
  rig.add_source(source_id_of_path(gone), gone, std::nullopt);
  ASSERT_TRUE(mark_source_needs_relink(rig.state, rig.env, gone, 0).ok());
  EXPECT_EQ(rig.column(source_id_of_path(gone), "status"), "needs_relink");
  ASSERT_TRUE(mark_source_needs_relink(rig.state, rig.env, gone, 0).ok());  // again: still so
  EXPECT_TRUE(mark_source_needs_relink(rig.state, rig.env, (dir / "Unknown.fdx").string(), 0).ok());
  // One marked row out of one row in total: the repeated call added nothing, and the unknown path
  // was answered with success without creating a source.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources WHERE status = 'needs_relink'"), 1);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sources"), 1);
}

}  // namespace
}  // namespace qc::sync
