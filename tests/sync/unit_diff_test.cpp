// The unit diff on a real store file: which operations a read records, under which keys, and what
// the web interface is told to upload or delete.
#include <gtest/gtest.h>

#include <ctime>

#include "core/json_forms.h"
#include "store/source_scope.h"
#include "store/store2_support.h"
#include "store/sync_operations.h"
#include "sync/source_units.h"
#include "sync/unit_diff.h"

namespace {

using namespace qc;
using namespace qc::store::testing;

// The id holds colons itself, so a key cannot be taken apart by splitting on them. The tests build
// every expected key by adding parts after this prefix.
constexpr const char* kSource = "scrivener:scrivx-id:P";

// The hash is whatever short text a test picks, such as aaaa, not a digest of anything.
// content_missing and previous_external_id keep their defaults, and a test that needs them sets
// them on the returned unit.
ParsedUnit unit(const std::string& id, const std::string& title, const std::string& hash, std::int64_t order = 0) {
  ParsedUnit u;
  u.external_id = id;
  u.title = title;
  u.content_hash = hash;
  u.order_index = order;
  u.paragraph_map = {ParagraphSpan{0, 0, 4}};
  return u;
}

// Tests fill this by position: in diff({{unit(...)}}) the outer braces are the Read and the inner
// ones its units, and Read{{}, {"B"}} has no units and one unreadable id. Changing the order of
// the fields would change what those calls mean.
struct Read {
  std::vector<ParsedUnit> units;
  std::vector<std::string> unreadable;
  SourceScope scope;
  std::optional<std::string> destination;
  bool partial = false;
  bool retry_now = false;
};

// A test is a chain of syncs on one store. diff() records what a read changes and accept() plays
// the answer to it; leaving accept() out leaves the operations pending for the next diff() to
// meet.
struct UnitDiffTest : ::testing::Test, StoreFixture {
  void SetUp() override { add_source(kSource, "/books/Novel.scriv"); }

  // One sync as the recording runs it: one transaction around the diff.
  sync::UnitDiff diff(const Read& read) {
    sync::UnitDiffInput in;
    in.destination_project_id = read.destination;
    in.source_id = kSource;
    in.units = read.units;
    in.scope = read.scope;
    in.scope_text = serialize_source_scope(read.scope);
    // The ids read, unreadable and excluded together are the ones known to exist still. A stored
    // unit found in none of the three is what the delete pass takes as gone.
    for (const auto& u : read.units) in.retained_ids.insert(u.external_id);
    for (const auto& u : read.unreadable) in.retained_ids.insert(u);
    for (const auto& u : read.scope.excluded_unit_ids) in.retained_ids.insert(u);
    // The count is handed over apart from the ids because it decides whether a read with zero
    // units is believable: with one unreadable unit the delete pass runs, with none it is refused.
    in.unreadable_count = read.unreadable.size();
    in.partial = read.partial;
    in.platform = "scrivener";
    in.retry_now = read.retry_now;
    auto tx = store::Transaction::begin(db, store::TransactionKind::Plain);
    EXPECT_TRUE(tx);
    auto result = sync::queue_unit_changes(db, in);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    must(tx->commit());
    // A failed diff has already failed the test above. The empty result only lets the remaining
    // checks run instead of dereferencing an error.
    return result ? std::move(*result) : sync::UnitDiff{};
  }
  // The web interface reports the whole batch accepted.
  void accept() {
    // The empty list names no failed unit. The scope is promoted as a separate step, and without
    // it a changed scope would stay pending and queue every unit again on the next read.
    must(store::complete_sync_batch(db, kSource, {}));
    must(store::promote_pending_scope(db, kSource));
  }
  static std::vector<std::string> listed(const sync::UnitDiff& d) {
    std::vector<std::string> out;
    for (const auto& u : d.changed_units) out.push_back(u.operation + " " + u.idempotency_key);
    return out;
  }
  // Columns are joined with a bar and a NULL title shows as a dash, so a first attempt without a
  // new title reads "create|key|1|-". The third column is the number of attempts.
  std::vector<std::string> pending() {
    return raw.rows(
        "SELECT operation_type, idempotency_key, attempts, COALESCE(document_title, '-')"
        " FROM sync_operations WHERE status = 'pending' ORDER BY rowid");
  }
  // Gives title, accepted hash, order and 1 for a row that is not deleted. "One|NULL|1|1" is a
  // live unit whose upload was never accepted, "One|aaaa|0|1" one that was.
  std::string row(const std::string& external_id) {
    return raw.one(
        "SELECT COALESCE(title, 'NULL'), COALESCE(content_hash, 'NULL'), order_index,"
        " deleted_at IS NULL FROM source_units WHERE external_id = '" +
        external_id + "'");
  }
};

// Unit keys are the source id, a colon and the external id. They start each idempotency key and
// are also what fail_unit_ops is given, while source_units rows are looked up by the bare external
// id.
const std::string A = std::string(kSource) + ":A";
const std::string B = std::string(kSource) + ":B";

TEST_F(UnitDiffTest, NewUnitsAreCreatedInReadingOrderAndTheirRowsHoldNoAcceptedHash) {
  // B comes first in the read although A sorts first by id, so the expected list shows that the
  // order of the read decides.
  const auto d = diff({{unit("B", "Two", "bbbb", 0), unit("A", "One", "aaaa", 1)}});
  // With no accepted hash to start from, a create key is the unit key, the new hash and the parser
  // version: B with bbbb under version 3 ends in B:bbbb:3.
  EXPECT_EQ(listed(d), (std::vector<std::string>{"create " + B + ":bbbb:3", "create " + A + ":aaaa:3"}));
  EXPECT_TRUE(d.accepted_unit_hashes.empty());
  EXPECT_EQ(row("A"), "One|NULL|1|1");
  ASSERT_EQ(d.changed_units.size(), 2u);
  const auto& u = d.changed_units[1];
  EXPECT_EQ(u.title, "One");
  EXPECT_EQ(u.content_hash, "aaaa");
  EXPECT_EQ(u.parser_version, "3");
  EXPECT_EQ(u.paragraph_map, (std::vector<ParagraphSpan>{{0, 0, 4}}));
  EXPECT_EQ(pending(), (std::vector<std::string>{"create|" + B + ":bbbb:3|1|-", "create|" + A + ":aaaa:3|1|-"}));
}

TEST_F(UnitDiffTest, ChangesAgainstTheAcceptedStateGiveTheirKeys) {
  // This accepted pair is the base for all cases below. None of them calls accept(), so each is
  // compared with A at aaaa and B at bbbb.
  diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1)}});
  accept();

  struct Case {
    const char* name;
    std::vector<ParsedUnit> units;
    std::vector<std::string> listed;
    std::vector<std::string> pending;
  };
  // A text change puts accepted and new hash in the key, aaaa:a222. A title change alone has the
  // accepted hash, a generation number and the new title. The stored title column is filled only
  // when the title differs from the accepted one, so the text-only update shows a dash.
  const std::vector<Case> cases = {
      {"unchanged", {unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1)}, {}, {}},
      {"text changed",
       {unit("A", "One", "a222", 0), unit("B", "Two", "bbbb", 1)},
       {"update " + A + ":aaaa:a222"},
       {"update|" + A + ":aaaa:a222|1|-"}},
      {"title only",
       {unit("A", "Uno", "aaaa", 0), unit("B", "Two", "bbbb", 1)},
       {"update " + A + ":aaaa:title:0:Uno"},
       {"update|" + A + ":aaaa:title:0:Uno|1|Uno"}},
      {"title and text: the update key, with the new title",
       {unit("A", "Uno", "a333", 0), unit("B", "Two", "bbbb", 1)},
       {"update " + A + ":aaaa:a333"},
       {"update|" + A + ":aaaa:a333|1|Uno"}},
      {"gone: listed after the read's units",
       {unit("B", "Two", "b444", 0)},
       {"update " + B + ":bbbb:b444", "delete " + A + ":delete:aaaa"},
       {"update|" + B + ":bbbb:b444|1|-", "delete|" + A + ":delete:aaaa|1|-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the operation of the case before leaves nothing to supersede and lets the attempts
    // start at 1 again.
    raw.exec("DELETE FROM sync_operations WHERE status = 'pending'");
    const auto d = diff({c.units});
    EXPECT_EQ(listed(d), c.listed);
    EXPECT_EQ(pending(), c.pending);
    // The hashes come from the stored state, not from the read: A is still in the map in the case
    // where the read no longer has it.
    EXPECT_EQ(d.accepted_unit_hashes, (std::map<std::string, std::string>{{"A", "aaaa"}, {"B", "bbbb"}}));
    // Rows keep the accepted state until the web interface reports the upload accepted.
    EXPECT_EQ(row("A"), "One|aaaa|0|1");
  }
}

// The number after "title" goes up by one with each accepted title: 0 for One to Uno, 1 for the
// way back, 2 for Uno again.
TEST_F(UnitDiffTest, AnAcceptedTitleRaisesTheGenerationSoRenamingBackGivesANewKey) {
  diff({{unit("A", "One", "aaaa")}});
  accept();
  EXPECT_EQ(listed(diff({{unit("A", "Uno", "aaaa")}})),
            (std::vector<std::string>{"update " + A + ":aaaa:title:0:Uno"}));
  accept();
  EXPECT_EQ(row("A"), "Uno|aaaa|0|1");
  EXPECT_EQ(listed(diff({{unit("A", "One", "aaaa")}})),
            (std::vector<std::string>{"update " + A + ":aaaa:title:1:One"}));
  accept();
  // Hash and title are the same as in the first rename. Only the 2 in place of 0 keeps this key
  // from repeating one the web service has already seen.
  EXPECT_EQ(listed(diff({{unit("A", "Uno", "aaaa")}})),
            (std::vector<std::string>{"update " + A + ":aaaa:title:2:Uno"}));
}

TEST_F(UnitDiffTest, TheSameChangeInTwoSyncsIsOneOperationPendingWithTwoAttempts) {
  diff({{unit("A", "One", "aaaa")}});
  // Nothing was accepted in between, so the unit is still new and its create key comes out the
  // same. The existing row is used again and its attempts go from 1 to 2, where a second row would
  // send the unit twice.
  const auto second = diff({{unit("A", "One", "aaaa")}});
  EXPECT_EQ(listed(second), (std::vector<std::string>{"create " + A + ":aaaa:3"}));
  EXPECT_EQ(pending(), (std::vector<std::string>{"create|" + A + ":aaaa:3|2|-"}));
}

TEST_F(UnitDiffTest, ASyncSupersedesWhatTheSyncBeforeLeftPending) {
  diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1)}});
  accept();
  // B deleted and A edited, never reported; then the writer undoes the delete and edits A again.
  EXPECT_EQ(listed(diff({{unit("A", "One", "a222", 0)}})),
            (std::vector<std::string>{"update " + A + ":aaaa:a222", "delete " + B + ":delete:bbbb"}));
  // B is back at its accepted hash and needs no operation, and A's key now ends in a333. Neither
  // operation of the sync before is listed again, so both stop being pending.
  EXPECT_EQ(listed(diff({{unit("A", "One", "a333", 0), unit("B", "Two", "bbbb", 1)}})),
            (std::vector<std::string>{"update " + A + ":aaaa:a333"}));
  EXPECT_EQ(pending(), (std::vector<std::string>{"update|" + A + ":aaaa:a333|1|-"}));
  // The report of that sync applies its own operation only: B stays, A takes the newest text.
  accept();
  EXPECT_EQ(row("B"), "Two|bbbb|1|1");
  EXPECT_EQ(row("A"), "One|a333|0|1");
  // Accepting moved A's stored hash from aaaa to a333, so the same read now finds nothing to do.
  EXPECT_TRUE(diff({{unit("A", "One", "a333", 0), unit("B", "Two", "bbbb", 1)}}).changed_units.empty());
  // A superseded operation is no failure of the account and holds no unit back.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM sync_operations WHERE status = 'failed' AND error_code IS NULL"
                    " AND next_retry_at IS NULL"),
            "2");
  // Listed again, an operation is pending again under its key.
  diff({{unit("A", "One", "a444", 0), unit("B", "Two", "bbbb", 1)}});
  // A is read at its accepted hash again, so nothing is listed and the a444 update is superseded
  // without another operation taking its place.
  diff({{unit("A", "One", "a333", 0), unit("B", "Two", "bbbb", 1)}});
  EXPECT_TRUE(pending().empty());
  // The accepted hash is still a333, which gives the key of the superseded update. Its row becomes
  // pending again and counts a second attempt.
  EXPECT_EQ(listed(diff({{unit("A", "One", "a444", 0), unit("B", "Two", "bbbb", 1)}})),
            (std::vector<std::string>{"update " + A + ":a333:a444"}));
  EXPECT_EQ(pending(), (std::vector<std::string>{"update|" + A + ":a333:a444|2|-"}));
}

TEST_F(UnitDiffTest, ALostContentFileOrEveryChapterEmptiedAtOnceIsHeldUnreadable) {
  const std::string empty = sync::kEmptyTextHash;
  // C is accepted with the hash of empty text, so it has no text to lose. That sets it apart from
  // A and B in every hold below.
  diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1), unit("C", "New", empty, 2)}});
  accept();
  LogCapture log;
  // A has the accepted text aaaa but reads as empty with its content file missing. Both facts
  // together make it a loss; C has the same flag but was empty before and is left alone.
  ParsedUnit lost = unit("A", "One", empty, 0);
  lost.content_missing = true;
  ParsedUnit never_written = unit("C", "New", empty, 2);
  never_written.content_missing = true;
  // One content file gone: that unit is held; a document never written stays empty.
  auto one = diff({{lost, unit("B", "Two", "b222", 1), never_written}});
  // Holding A does not stop the rest of the read: B's edit goes out as usual, and the held unit
  // gets neither an update nor a delete.
  EXPECT_EQ(listed(one), (std::vector<std::string>{"update " + B + ":bbbb:b222"}));
  ASSERT_EQ(one.held_units.size(), 1u);
  EXPECT_EQ(one.held_units[0].external_id, "A");
  EXPECT_EQ(one.held_units[0].message, sync::kMissingContentMessage);
  EXPECT_EQ(row("A"), "One|aaaa|0|1");
  EXPECT_TRUE(log.records.empty());

  // A writer may empty one chapter of two...
  EXPECT_EQ(listed(diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", empty, 1), never_written}})),
            (std::vector<std::string>{"update " + B + ":bbbb:" + empty}));
  // ...but every chapter with text emptied at once is held, with a warning.
  auto all = diff({{unit("A", "One", empty, 0), unit("B", "Two", empty, 1), unit("C", "New", empty, 2)}});
  EXPECT_EQ(listed(all), std::vector<std::string>{});
  // Nothing was accepted since the first sync, so A and B still count as chapters with text. C was
  // empty already and is not counted, which makes two held units and not three.
  ASSERT_EQ(all.held_units.size(), 2u);
  EXPECT_EQ(all.held_units[1].message, sync::kMassBlankingMessage);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].second.rfind("holding 2 units of source " + std::string(kSource), 0), 0u)
      << log.records[0].second;
}

TEST_F(UnitDiffTest, UnitsInBackOffGetNoOperationWhetherChangedOrGone) {
  diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1)}});
  accept();
  // Both updates must be recorded before they can be failed: fail_unit_ops works on the operations
  // of the units it is given and sets the time of their next retry.
  diff({{unit("A", "One", "a222", 0), unit("B", "Two", "b222", 1)}});
  must(store::fail_unit_ops(db, kSource, {A, B}, "upload_failed"));

  // A has yet another text and B is missing from the read. Without the back-off this would give an
  // update and a delete, as it does at the end of this test.
  const auto d = diff({{unit("A", "One", "a333", 0)}});
  EXPECT_TRUE(d.changed_units.empty());
  EXPECT_TRUE(pending().empty());
  // Both are said to wait, each until its retry time, a minute ahead.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(d.waiting_units.size(), 2u);
  EXPECT_EQ(d.waiting_units[0].external_id, "A");
  EXPECT_EQ(d.waiting_units[1].external_id, "B");
  for (const auto& w : d.waiting_units)
    EXPECT_NEAR(static_cast<double>(w.retry_at), static_cast<double>(now + 60), 2.0);
  // An unchanged unit in back-off is not waiting for anything.
  EXPECT_TRUE(diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1)}}).waiting_units.empty());

  // Once the retry time has passed the same decision is recorded again.
  raw.exec("UPDATE sync_operations SET next_retry_at = unixepoch() - 1");
  // Both hashes in the store are still the first accepted ones, because failed uploads change no
  // row. So the update starts from aaaa and the delete names bbbb.
  EXPECT_EQ(listed(diff({{unit("A", "One", "a333", 0)}})),
            (std::vector<std::string>{"update " + A + ":aaaa:a333", "delete " + B + ":delete:bbbb"}));
}

TEST_F(UnitDiffTest, ARetryTheWriterAsksForSendsUnitsInBackOffAtOnce) {
  diff({{unit("A", "One", "aaaa", 0)}});
  accept();
  diff({{unit("A", "One", "a222", 0)}});
  must(store::fail_unit_ops(db, kSource, {A}, "upload_failed"));
  Read again{{unit("A", "One", "a222", 0)}};
  // With this flag the minute of waiting is skipped. The key is that of the failed update, since
  // the accepted hash is still aaaa and the new one a222.
  again.retry_now = true;
  const auto d = diff(again);
  EXPECT_EQ(listed(d), (std::vector<std::string>{"update " + A + ":aaaa:a222"}));
  EXPECT_TRUE(d.waiting_units.empty());
}

TEST_F(UnitDiffTest, TheDeletePassSparesRetainedUnitsAndDamagedReads) {
  diff({{unit("A", "One", "aaaa", 0), unit("B", "Two", "bbbb", 1)}});
  accept();
  LogCapture log;

  struct Case {
    const char* name;
    Read read;
    std::vector<std::string> listed;
    std::string warning;  // a prefix of the one WARN line, or empty for none
  };
  // Kept out of the table because it changes the scope as well, which queues A again. It is run on
  // its own after the loop.
  Read excluded{{unit("A", "One", "aaaa")}};
  excluded.scope.excluded_unit_ids = {"B"};
  // B is missing here just as a deleted unit would be. Only the partial flag keeps it from being
  // taken as gone.
  Read partial{{unit("A", "One", "aaaa")}};
  partial.partial = true;
  // Two units are stored. A read with no units and no unreadable ids would delete both, so it is
  // refused with a warning; with B unreadable the pass runs and deletes A only.
  const std::vector<Case> cases = {
      {"zero units and nothing unreadable: the mass-delete guard",
       Read{},
       {},
       "skipping delete pass for source " + std::string(kSource) +
           ": current parse yielded zero units while 2 are stored (suspected empty/partial parse); refusing to "
           "mass-delete canon"},
      {"zero units but one unreadable: the pass runs, sparing that one",
       Read{{}, {"B"}},
       {"delete " + A + ":delete:aaaa"},
       ""},
      {"an unreadable unit is retained", Read{{unit("A", "One", "aaaa")}, {"B"}}, {}, ""},
      {"a partial read records no deletion",
       partial,
       {},
       "skipping delete pass for source " + std::string(kSource) + ": current parse was partial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.exec("DELETE FROM sync_operations WHERE status = 'pending'");
    log.records.clear();
    EXPECT_EQ(listed(diff(c.read)), c.listed);
    if (c.warning.empty()) {
      EXPECT_TRUE(log.records.empty());
    } else {
      ASSERT_EQ(log.records.size(), 1u);
      EXPECT_EQ(log.records[0].first, "quenbrix_companion::commands::sync");
      EXPECT_EQ(log.records[0].second.substr(0, c.warning.size()), c.warning);
    }
  }
  // An excluded unit is neither deleted nor queued; the scope change queues the others again.
  raw.exec("DELETE FROM sync_operations WHERE status = 'pending'");
  // A's text did not change, so the key holds the same hash twice, once as accepted and once as
  // read.
  EXPECT_EQ(listed(diff(excluded)), (std::vector<std::string>{"update " + A + ":aaaa:aaaa"}));
}

TEST_F(UnitDiffTest, AScopeChangeQueuesEveryUnitUntilItIsAccepted) {
  diff({{unit("A", "One", "aaaa")}});
  accept();
  Read research{{unit("A", "One", "aaaa")}};
  research.scope.include_research = true;
  EXPECT_EQ(listed(diff(research)), (std::vector<std::string>{"update " + A + ":aaaa:aaaa"}));
  // The first read only made the new scope pending. The comparison is still with the accepted
  // scope, so the same read queues the unit again under the same key.
  EXPECT_EQ(listed(diff(research)), (std::vector<std::string>{"update " + A + ":aaaa:aaaa"}));
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'source_scope_pending:" + std::string(kSource) + "'"),
            R"({"includeResearch":true,"includeNonCompile":false,"excludedUnitIds":[]})");
  accept();
  EXPECT_TRUE(diff(research).changed_units.empty());
}

TEST_F(UnitDiffTest, ARekeyedSceneKeepsItsHistoryUnderTheNewId) {
  diff({{unit("fdx-scene-n-1", "INT. HOUSE", "aaaa")}});
  accept();
  // accept() reports no document ids, so the mapping is written by hand to give the row something
  // to carry along.
  raw.exec("UPDATE source_units SET quenbrix_document_id = 'doc-1', quenbrix_version = 'v1'");
  ParsedUnit moved = unit("fdx-scene-g-x", "INT. HOUSE", "aaaa");
  moved.previous_external_id = "fdx-scene-n-1";
  const auto d = diff({{moved}});
  // The stored row is moved to the new id with its accepted hash. As the text is the same, there
  // is nothing to create or delete.
  EXPECT_TRUE(d.changed_units.empty());
  EXPECT_EQ(d.accepted_unit_hashes, (std::map<std::string, std::string>{{"fdx-scene-g-x", "aaaa"}}));

  // Edited in the same save: an update of the moved unit that carries its document mapping.
  ParsedUnit edited = unit("fdx-scene-g-y", "INT. HOUSE", "a222");
  edited.previous_external_id = "fdx-scene-g-x";
  const auto e = diff({{edited}});
  // With a changed text the new id is created and the old one deleted. The delete names the
  // accepted hash aaaa and takes doc-1 from the stored row, the document the web interface knows.
  ASSERT_EQ(e.changed_units.size(), 2u);
  EXPECT_EQ(e.changed_units[0].operation, "create");
  EXPECT_EQ(e.changed_units[1].idempotency_key, std::string(kSource) + ":fdx-scene-g-x:delete:aaaa");
  EXPECT_EQ(e.changed_units[1].quenbrix_document_id, "doc-1");
}

TEST_F(UnitDiffTest, ANewDestinationProjectRestoresWhatThatProjectHolds) {
  Read first{{unit("A", "One", "aaaa")}};
  first.destination = "project-1";
  diff(first);
  accept();
  EXPECT_TRUE(diff(first).changed_units.empty());

  Read moved{{unit("A", "One", "aaaa")}};
  moved.destination = "project-2";
  // Accepted state belongs to one destination project. project-2 has accepted nothing, so the
  // unchanged unit is a create with no earlier hash in its key.
  EXPECT_EQ(listed(diff(moved)), (std::vector<std::string>{"create " + A + ":aaaa:3"}));
  // Going back brings up what project-1 accepted, and the unit matches it. The unanswered create
  // for project-2 does not count here.
  EXPECT_EQ(listed(diff(first)), std::vector<std::string>{});
}

TEST_F(UnitDiffTest, KeyFormsAreThoseTheWebServiceDeduplicatesBy) {
  // Without an accepted hash the key ends in the parser version, otherwise both hashes are in it.
  // Titles go in unescaped, colon and space included, and an empty hash leaves the delete key
  // ending in a colon.
  EXPECT_EQ(sync::unit_idempotency_key("s:u", std::nullopt, "h2"), "s:u:h2:3");
  EXPECT_EQ(sync::unit_idempotency_key("s:u", std::string("h1"), "h2"), "s:u:h1:h2");
  EXPECT_EQ(sync::title_idempotency_key("s:u", "h1", 0, "A: B"), "s:u:h1:title:0:A: B");
  EXPECT_EQ(sync::delete_idempotency_key("s:u", ""), "s:u:delete:");
}

}  // namespace
