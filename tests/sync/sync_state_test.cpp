// Recording a read, completing it and the status, over a real store file held in the application
// state as the commands hold it.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <map>

#include "core/parse_generations.h"
#include "store/statement_count.h"
#include "store/store2_support.h"
#include "sync/change_scan.h"
#include "sync/source_units.h"
#include "sync/sync_completion.h"
#include "sync/sync_fixture.h"
#include "sync/sync_snapshot.h"
#include "sync/unit_mappings.h"

namespace {

using namespace qc;
using namespace qc::store::testing;

ParsedUnit unit(const std::string& id, const std::string& hash, std::int64_t order = 0) {
  ParsedUnit u;
  u.external_id = id;
  u.title = "Title " + id;
  u.content_hash = hash;
  u.order_index = order;
  return u;
}

// Runs the sync functions against a store in the application state and checks them through a
// second connection to the same file. That connection sees only what was committed. Folder comes
// first because members are built in order and both raw and path use it.
struct SyncState : ::testing::Test {
  TempFolder folder;
  AppState state;
  RawDb raw{folder.file("store.sqlite3")};
  // A path nothing exists at: the source gets its path-derived id.
  std::string path = folder.file("Novel.scriv");
  std::shared_ptr<sync::IdentityEnv> env = sync::machine_identity_env();

  SyncState() { *state.db.lock() = std::make_shared<store::MetadataDb>(open_fresh(folder)); }
  // Requires an open store: it dereferences the pointer, so it can't be used once a test has set
  // the store to null. The lock is released on return, before the reference is used.
  store::MetadataDb& db() { return **state.db.lock(); }

  // Draws a generation and records with it at once, so the snapshot counts as current. Tests of
  // overtaken syncs draw their own instead. The source is bound to no destination project.
  Result<SyncResult> sync(const ParsedSource& read, const SourceScope& scope = {}) {
    const auto generation = next_parse_generation(path);
    return sync::record_sync_snapshot(state, *env, read, path, generation, scope, std::nullopt);
  }
  // The failed units come before the error here but after it in SyncCompletion, so keep the orders
  // apart when changing either. The epoch is fixed at 0, that of a fresh state.
  Result<SyncStatus> complete(bool accepted, std::vector<std::string> failed = {},
                              std::optional<std::string> error = std::nullopt) {
    return sync::mark_sync_complete(state, *env, sync::SyncCompletion{path, accepted, error, failed, 0});
  }
  // One line per operation in the form type|status|attempts|code, in rowid order. A NULL code is
  // shown as "-", which keeps it apart from an empty one: "create|failed|1|" ends in a stored
  // empty string.
  std::vector<std::string> ops() {
    return raw.rows(
        "SELECT operation_type, status, attempts, COALESCE(error_code, '-') FROM sync_operations"
        " ORDER BY rowid");
  }
  std::string setting(const std::string& name, const std::string& source_id) {
    return raw.one("SELECT value_json FROM settings WHERE key = '" + name + ":" + source_id + "'");
  }
};

// Follows one source through a full round: the first sync queues two creates, completion accepts
// them, and a second sync of the same read finds equal hashes and queues nothing. The operations
// list at the end still has just the first two rows.
TEST_F(SyncState, ASyncRecordsItsChangesAndACompletedOneLeavesNothingToDo) {
  ParsedSource read;
  read.units = {unit("A", "aaaa", 0), unit("B", "bbbb", 1)};
  read.set_aside_units = {SetAsideUnit{"R", "Notes", "research"}};
  auto first = sync(read);
  ASSERT_TRUE(first) << first.error();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first->source_id.rfind("src-", 0), 0u) << first->source_id;
  EXPECT_EQ(first->changed_units.size(), 2u);
  EXPECT_TRUE(first->status.syncing);
  EXPECT_EQ(first->set_aside_units.size(), 1u);
  EXPECT_EQ(raw.one("SELECT platform, canonical_path, display_name, status FROM sources"),
            "scrivener|" + path + "|Novel|active");
  // Something to upload: the scope waits as pending.
  EXPECT_EQ(setting("source_scope_accepted", first->source_id), "<none>");

  auto done = complete(true);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->syncing);
  EXPECT_TRUE(done->last_synced_at.has_value());
  EXPECT_EQ(done->error, std::nullopt);

  auto second = sync(read);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->changed_units.empty());
  EXPECT_EQ(second->accepted_unit_hashes, (std::map<std::string, std::string>{{"A", "aaaa"}, {"B", "bbbb"}}));
  EXPECT_EQ(setting("source_scope_accepted", second->source_id),
            R"({"includeResearch":false,"includeNonCompile":false,"excludedUnitIds":[]})");
  EXPECT_EQ(ops(), (std::vector<std::string>{"create|accepted|1|-", "create|accepted|1|-"}));
}

// Each case syncs A and B afresh and then completes. An accepted completion still fails the units
// named as failed, raising B's attempts to 2 without storing the code. A rejection naming no unit
// fails both; one naming A leaves B pending, so the status keeps syncing and shows no error. A
// missing code becomes sync_rejected, while an empty one is kept as given.
TEST_F(SyncState, CompletionOutcomes) {
  struct Case {
    const char* name;
    bool accepted;
    std::vector<std::string> failed;
    std::optional<std::string> error;
    std::vector<std::string> ops;
    bool syncing;
    std::optional<std::string> status_error;
  };
  const std::vector<Case> cases = {
      {"accepted with one failed unit",
       true,
       {"B"},
       "ignored",
       {"create|accepted|1|-", "create|failed|2|-"},
       false,
       std::nullopt},
      {"rejected without a code",
       false,
       {},
       std::nullopt,
       {"create|failed|1|sync_rejected", "create|failed|1|sync_rejected"},
       false,
       "sync_rejected"},
      {"rejected for one unit",
       false,
       {"A"},
       "quota",
       {"create|failed|1|quota", "create|pending|1|-"},
       true,
       std::nullopt},
      {"an empty code is a code", false, {}, "", {"create|failed|1|", "create|failed|1|"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so rows left by the previous case would otherwise show up in the
    // operations list and affect the status.
    raw.exec("DELETE FROM sync_operations; DELETE FROM source_units; DELETE FROM sources; DELETE FROM settings");
    ParsedSource read;
    read.units = {unit("A", "aaaa", 0), unit("B", "bbbb", 1)};
    ASSERT_TRUE(sync(read));
    auto status = complete(c.accepted, c.failed, c.error);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(ops(), c.ops);
    EXPECT_EQ(status->syncing, c.syncing);
    EXPECT_EQ(status->error, c.status_error);
    // Failed operations wait for their retry time.
    EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sync_operations WHERE status = 'failed' AND next_retry_at IS NULL"), "0");
  }
}

TEST_F(SyncState, AStaleEpochOrNoStoreChangesNothing) {
  ParsedSource read;
  read.units = {unit("A", "aaaa")};
  ASSERT_TRUE(sync(read));
  // The state is still at epoch 0, so a completion carrying 7 is refused. The operation must stay
  // pending with its single attempt.
  auto stale = sync::mark_sync_complete(state, *env, sync::SyncCompletion{path, true, std::nullopt, {}, 7});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "stale account transition");
  EXPECT_EQ(ops(), (std::vector<std::string>{"create|pending|1|-"}));

  *state.db.lock() = nullptr;
  // From here the store is null. Each call has to return an error and not dereference it, and db()
  // must not be used.
  EXPECT_EQ(complete(true).error(), "local metadata store is unavailable");
  EXPECT_EQ(sync::get_sync_status(state).error(), "local metadata store is unavailable");
  EXPECT_EQ(sync(read).error(), "local metadata store is unavailable");
}

// The generation is drawn and then outdated by a second draw before recording. Nothing was stored
// earlier, so the stored hashes come back empty, yet the unreadable unit is still reported,
// because it comes from the read and not from the store.
TEST_F(SyncState, AnOvertakenSyncAnswersWhatIsStoredAndWritesNothing) {
  LogCapture log;
  ParsedSource read;
  read.units = {unit("A", "aaaa")};
  read.unreadable_units = {UnreadableUnit{"U", "denied", "permission_denied"}};
  const auto mine = next_parse_generation(path);
  next_parse_generation(path);  // a newer sync of the same path, or the source's removal
  auto result = sync::record_sync_snapshot(state, *env, read, path, mine, {}, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->changed_units.empty());
  EXPECT_TRUE(result->accepted_unit_hashes.empty());
  ASSERT_EQ(result->unreadable_units.size(), 1u);
  EXPECT_EQ(result->unreadable_units[0].code, "permission_denied");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sources"), "0");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM settings WHERE key LIKE 'source_scope%'"), "0");
  ASSERT_EQ(log.records.size(), 1u);
  // Only the start of the line is compared. It stops at "path#", so what follows that mark is left
  // open.
  EXPECT_EQ(log.records[0].second.rfind(
                "event=sync.stale_parse_generation generation=" + std::to_string(mine) + " project=path#", 0),
            0u)
      << log.records[0].second;
}

TEST_F(SyncState, AFailureInsideTheTransactionLeavesOnlyTheSourceRowAndNoOpenTransaction) {
  // Makes the store fail partway through recording, at the first insert of an operation. By then
  // the source row is already committed on its own, which is why one source remains while the
  // units and scope settings are rolled back.
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_operations BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  ParsedSource read;
  read.units = {unit("A", "aaaa")};
  auto result = sync(read);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "disk says no");
  // A transaction left open would take in the writes of the next command.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sources"), "1");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM source_units"), "0");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM settings WHERE key LIKE 'source_scope%'"), "0");
}

TEST_F(SyncState, AFailedCommitIsRolledBackSoLaterWritesAreNotSwallowed) {
  ParsedSource read;
  read.units = {unit("A", "aaaa")};
  // Shortens the wait for a lock to 20 milliseconds, so the blocked write fails quickly.
  sqlite3_busy_timeout(db().connection(), 20);
  // A reader in the middle of its transaction keeps the store from committing.
  raw.exec("BEGIN; SELECT COUNT(*) FROM sources;");
  // BEGIN alone takes no lock; the SELECT after it takes the read lock, which raw keeps until its
  // COMMIT below.
  auto result = sync(read);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "database is locked");
  EXPECT_FALSE(db().in_transaction());
  raw.exec("COMMIT");

  // The next command's writes land for good.
  ASSERT_TRUE(sync(read));
  // A new connection sees only committed rows. Had the failed attempt left a transaction open, the
  // second sync would look fine on its own connection but be missing here.
  RawDb other{folder.file("store.sqlite3")};
  EXPECT_EQ(other.one("SELECT COUNT(*) FROM sync_operations"), "1");
}

// The answer is Unknown while there is no source, and still Unknown after a sync that nobody has
// accepted. Only an accepted sync gives the scan something to compare with, so the table of cases
// comes after complete(true).
TEST_F(SyncState, ScanAnswersWithoutWriting) {
  ParsedSource read;
  read.units = {unit("A", "aaaa", 0), unit("B", "bbbb", 1)};
  ParsedSource current = read;
  // Captures current by reference, so each case changes what the scan reads by assigning to it.
  sync::ReadSourceUnits reader = [&](const std::string&, const SourceScope&) -> Result<ParsedSource> {
    return current;
  };
  EXPECT_EQ(*sync::scan_source_for_changes(state.db, path, reader), ScanStatus::Unknown);
  ASSERT_TRUE(sync(read));
  EXPECT_EQ(*sync::scan_source_for_changes(state.db, path, reader), ScanStatus::Unknown);  // nothing accepted yet
  ASSERT_TRUE(complete(true));

  // Carries A's hash under a new id and names A as its previous one. The scan must match it to the
  // accepted A; otherwise it would look like one unit gone and one added.
  ParsedUnit rekeyed = unit("fdx-scene-g-1", "aaaa", 0);
  rekeyed.previous_external_id = "A";
  struct Case {
    const char* name;
    std::vector<ParsedUnit> units;
    std::vector<UnreadableUnit> unreadable;
    ScanStatus expected;
  };
  const UnreadableUnit broken{"B", "denied", "permission_denied"};
  // A unit that can't be read is not taken as gone: with B unreadable and A equal the answer is
  // Unreadable, whereas B simply missing gives Changed. A real edit outranks an unreadable unit.
  // Reading no units at all gives Unreadable, not a manuscript whose units were all removed.
  const std::vector<Case> cases = {
      {"unchanged", {unit("A", "aaaa", 0), unit("B", "bbbb", 1)}, {}, ScanStatus::Unchanged},
      {"edited", {unit("A", "a222", 0), unit("B", "bbbb", 1)}, {}, ScanStatus::Changed},
      {"new", {unit("A", "aaaa", 0), unit("B", "bbbb", 1), unit("C", "cccc", 2)}, {}, ScanStatus::Changed},
      {"gone", {unit("A", "aaaa", 0)}, {}, ScanStatus::Changed},
      {"one unreadable", {unit("A", "aaaa", 0)}, {broken}, ScanStatus::Unreadable},
      {"edited and one unreadable", {unit("A", "a222", 0)}, {broken}, ScanStatus::Changed},
      {"nothing read at all", {}, {}, ScanStatus::Unreadable},
      {"a scene under its new id", {rekeyed, unit("B", "bbbb", 1)}, {}, ScanStatus::Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current.units = c.units;
    current.unreadable_units = c.unreadable;
    EXPECT_EQ(*sync::scan_source_for_changes(state.db, path, reader), c.expected);
  }
  // Even the cases answered with Changed must not have queued an operation.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sync_operations WHERE status = 'pending'"), "0");

  // The path must be the stored one exactly; a broken accepted scope is unreadable before any read.
  EXPECT_EQ(*sync::scan_source_for_changes(state.db, path + "/", reader), ScanStatus::Unknown);
  // The text after the closing brace makes the stored scope invalid JSON. The LIKE pattern finds
  // the row without needing the source id.
  raw.exec("UPDATE settings SET value_json = '{\"includeResearch\":false} x' WHERE key LIKE 'source_scope_accepted:%'");
  bool read_called = false;
  sync::ReadSourceUnits counting = [&](const std::string&, const SourceScope&) -> Result<ParsedSource> {
    // Records that the reader was called, because the Unreadable status alone would not show
    // whether the manuscript had been read.
    read_called = true;
    return current;
  };
  EXPECT_EQ(*sync::scan_source_for_changes(state.db, path, counting), ScanStatus::Unreadable);
  EXPECT_FALSE(read_called);
}

// A write returns true when the mapping was stored and false for a unit the source doesn't have;
// the false is a normal answer, not an error. A and B both point at doc-1, and looking that
// document up gives B, the one written last.
TEST_F(SyncState, UnitMappingsRoundTripOnLiveUnitsOnly) {
  ParsedSource read;
  read.units = {unit("A", "aaaa", 0), unit("B", "bbbb", 1)};
  ASSERT_TRUE(sync(read));
  auto write = [&](const std::string& external_id, const std::string& document,
                   std::optional<std::string> project = std::nullopt) {
    return sync::record_unit_mapping(state, *env,
                                     sync::UnitMappingWrite{path, external_id, document, "v1", project, 0});
  };
  EXPECT_TRUE(*write("A", "doc-1"));
  EXPECT_TRUE(*write("B", "doc-1"));
  EXPECT_FALSE(*write("missing", "doc-2"));
  auto mapping = sync::get_unit_mapping(state, *env, path, "A");
  ASSERT_TRUE(mapping && *mapping);
  EXPECT_EQ((*mapping)->quenbrix_document_id, "doc-1");
  EXPECT_EQ((*mapping)->quenbrix_version, "v1");
  EXPECT_EQ(*sync::resolve_external_id(state, *env, path, "doc-1"), std::optional<std::string>("B"));
  EXPECT_EQ(*sync::get_unit_mapping(state, *env, path, "missing"), std::nullopt);

  // A source bound to no project refuses a mapping for one, and logs why.
  LogCapture log;
  // The sync in this test named no project, so the source is unbound and a mapping for project-1
  // is refused with false and a log line.
  EXPECT_FALSE(*write("A", "doc-9", "project-1"));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].second.rfind("event=sync.mapping_rejected reason=bound_project_mismatch", 0), 0u);

  // One character over the limit of 200. An empty project id gets the same error, while leaving it
  // out is allowed.
  const std::string too_long(201, 'p');
  EXPECT_EQ(write("A", "doc-9", too_long).error(), "Invalid parameter name: project id exceeds limits");
  EXPECT_EQ(write("A", "doc-9", "").error(), "Invalid parameter name: project id exceeds limits");
  // Both the epoch and the project id are wrong here. The stale answer shows that the epoch is
  // checked first.
  EXPECT_EQ(sync::record_unit_mapping(state, *env, sync::UnitMappingWrite{path, "A", "d", "v", too_long, 3}).error(),
            "stale account transition");
}

// What the store does for one upload of a first sync (the unit's mapping before the upload and
// after it, and the new canon version of the answer) is the same work for a screenplay of 20
// scenes and one of 400.
TEST_F(SyncState, AnUploadsStoreWorkDoesNotGrowWithTheManuscript) {
  // Keyed by the number of scenes, so the two sizes can be compared after the loop.
  std::map<int, std::pair<std::int64_t, std::int64_t>> work;  // statements, steps of two uploads
  for (int scenes : {20, 400}) {
    SCOPED_TRACE(scenes);
    // Each size gets its own folder and state, so the larger run doesn't start from rows left by
    // the smaller one.
    TempFolder here;
    AppState app;
    *app.db.lock() = std::make_shared<store::MetadataDb>(open_fresh(here));
    std::string paragraphs;
    for (int s = 1; s <= scenes; ++s) {
      paragraphs += sync::testing::scene("INT. ROOM " + std::to_string(s) + " - NIGHT") +
                    sync::testing::action("Mara waits by door " + std::to_string(s) + ".");
    }
    const std::string screenplay = here.file("Long.fdx");
    sync::testing::write_file(screenplay, sync::testing::fdx_document(paragraphs));
    auto read = sync::read_source_units(screenplay, {});
    ASSERT_TRUE(read);
    // Binds the source to proj-1. The uploads below name the same project; with another one their
    // mappings would be refused.
    auto recorded =
        sync::record_sync_snapshot(app, *env, *read, screenplay, next_parse_generation(screenplay), {}, "proj-1");
    ASSERT_TRUE(recorded);
    // Three units are needed: one for an uncounted first upload and two for the measured ones.
    ASSERT_GE(recorded->changed_units.size(), 3u);
    std::int64_t canon = 1;
    // Performs the store calls of one upload: the mapping as pending, the mapping with version 1,
    // then a new canon version. The counter is raised before use, so the first upload passes "2"
    // and each later one a version not seen before. No row is marked, as the validation cache is
    // empty.
    const auto upload = [&](const std::string& unit) {
      for (const char* version : {"pending", "1"}) {
        auto mapped = sync::record_unit_mapping(
            app, *env, sync::UnitMappingWrite{screenplay, unit, "doc-" + unit, version, "proj-1", 0});
        // A failed ASSERT returns from this lambda only, so the test itself carries on after it.
        ASSERT_TRUE(mapped);
        EXPECT_TRUE(*mapped);
      }
      auto marked = sync::mark_canon_version_changed(app, std::to_string(++canon), 0);
      ASSERT_TRUE(marked);
      EXPECT_EQ(*marked, 0u);
    };
    // Left out of the count, so work done only for the first upload doesn't blur the comparison.
    upload(recorded->changed_units[0].external_id);
    {
      // The lock lasts only for this statement. The uploads that follow need the store themselves,
      // so it must not be kept. The counts are read before the counter goes out of scope.
      StatementCount count((*app.db.lock())->connection());
      upload(recorded->changed_units[1].external_id);
      upload(recorded->changed_units[2].external_id);
      work[scenes] = {count.statements(), count.steps()};
    }
    // The second write must have replaced the first: the version read back is 1, not pending.
    for (int u = 0; u < 3; ++u) {
      const std::string& unit = recorded->changed_units[u].external_id;
      auto mapping = sync::get_unit_mapping(app, *env, screenplay, unit);
      ASSERT_TRUE(mapping && *mapping);
      EXPECT_EQ((*mapping)->quenbrix_document_id, "doc-" + unit);
      EXPECT_EQ((*mapping)->quenbrix_version, "1");
    }
  }
  // The counts must be equal, not merely close. A lookup that walked through all units of the
  // source would take more steps with 400 scenes than with 20.
  EXPECT_EQ(work[20], work[400]);
}

// With v2 as the new version, rows 1 and 5 are marked, giving 2. Row 2 already has v2, row 3 has
// no version to compare and row 4 keeps its reason x. Row 5 shows that an empty reason counts as
// unmarked.
TEST_F(SyncState, ACanonChangeMarksOnlyCurrentUnmarkedRowsOfOtherVersions) {
  EXPECT_EQ(*sync::mark_canon_version_changed(state, "v2", 0), 0u);
  raw.exec(
      "INSERT INTO validation_cache (id, source_unit_id, content_hash, canon_version, stale_reason) VALUES"
      " ('1', NULL, 'h', 'v1', NULL), ('2', NULL, 'h', 'v2', NULL), ('3', NULL, 'h', NULL, NULL), ('4', NULL, 'h', "
      "'v1', 'x'),"
      " ('5', NULL, 'h', 'v1', '')");
  EXPECT_EQ(*sync::mark_canon_version_changed(state, "v2", 0), 2u);
  EXPECT_EQ(raw.rows("SELECT id FROM validation_cache WHERE stale_reason = 'canon_updated' ORDER BY id"),
            (std::vector<std::string>{"1", "5"}));
  // The state is at epoch 0, so a call carrying 1 is refused.
  EXPECT_EQ(sync::mark_canon_version_changed(state, "v3", 1).error(), "stale account transition");
}

}  // namespace
