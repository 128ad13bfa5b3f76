/*
 * Tests how diagnostic exports are recorded and acknowledged and how cached validation results are
 * marked stale, on a SQLite file in a temporary folder. The store works through a MetadataDb,
 * while a RawDb on the same path is a second connection that plants rows and reads back what was
 * committed. An export is first recorded with the ids of the journal rows it covers; acknowledging
 * it by id and digest then stamps the export and those rows, after which retention may delete
 * them. The cache tests repeat marks on one MetadataDb, since earlier marks can change what a
 * later one has to do.
 */
#include "store/exports.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "statement_count.h"
#include "store/journals.h"
#include "store_test_support.h"

namespace qc::store {
namespace {

using testing::open_fresh;
using testing::RawDb;
using testing::TempFolder;

const std::string kDigest(64, 'a');
// Both digests have the 64 characters a manifest needs and differ in the last one alone, so a
// match must compare the whole text.
const std::string kOtherDigest = std::string(63, 'a') + "b";
constexpr std::int64_t kNow = 1'800'000'000;

// Fixes the parts of a manifest that these tests do not vary. The id that comes back belongs to
// the row now holding the bundle, which is an earlier row while the same digest still waits for
// its upload.
StoreResult<std::string> record(MetadataDb& db, const std::string& id, const std::string& digest,
                                std::vector<std::int64_t> events = {1, 2}, std::optional<std::int64_t> crash = 1) {
  return record_diagnostic_export(db, id, true, R"(["logs"])", "r1", events, crash, digest);
}

// A digest is held once while uploaded_at is NULL; after the acknowledgement the same digest may
// be recorded again.
TEST(DiagnosticExports, OneUnuploadedExportPerBundleDigest) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  EXPECT_EQ(*record(db, "e1", kDigest, {3, 7, 12}, std::nullopt), "e1");
  EXPECT_EQ(
      raw.one("SELECT id, user_confirmed, included_categories_json, redaction_version, event_ids_json, "
              "coalesce(crash_event_id, 'NULL'), bundle_digest, coalesce(uploaded_at, 'NULL') FROM diagnostic_exports"),
      "e1|1|[\"logs\"]|r1|[3,7,12]|NULL|" + kDigest + "|NULL");
  // The same bundle again: the earlier export's id, its row untouched.
  EXPECT_EQ(*record(db, "e2", kDigest, {}, 5), "e1");
  // The second call's empty event list and crash id 5 are dropped, not merged into the row.
  EXPECT_EQ(raw.one("SELECT count(*), event_ids_json FROM diagnostic_exports"), "1|[3,7,12]");
  // Finding an earlier row is one more way out of the call, and it has to end the transaction too.
  EXPECT_FALSE(db.in_transaction());

  EXPECT_EQ(*record(db, "e3", kOtherDigest, {}, std::nullopt), "e3");
  // No events is stored as an empty array and not as NULL, which an acknowledgement would answer
  // with "unavailable".
  EXPECT_EQ(raw.one("SELECT event_ids_json FROM diagnostic_exports WHERE id = 'e3'"), "[]");

  ASSERT_TRUE(ack_diagnostic_export_rows(db, "e1", kDigest, kNow));
  // The acknowledgement set uploaded_at on e1, so kDigest matches no pending row and e4 gets a row
  // of its own beside e1 and e3.
  EXPECT_EQ(*record(db, "e4", kDigest), "e4");
  EXPECT_EQ(raw.one("SELECT count(*) FROM diagnostic_exports"), "3");

  // An id already taken by another bundle fails and leaves nothing open.
  auto taken = record(db, "e1", std::string(64, 'c'));
  // The digest is new, so no earlier row is reused and the insert runs into the primary key held
  // by e1.
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "UNIQUE constraint failed: diagnostic_exports.id");
  EXPECT_FALSE(db.in_transaction());
}

TEST(DiagnosticExports, RefusedManifestsWriteNothing) {
  TempFolder folder;
  auto db = open_fresh(folder);
  struct Case {
    const char* name;
    std::vector<std::int64_t> events;
    std::optional<std::int64_t> crash;
    std::string digest;
  };
  // Each case breaks one rule: at most 50 event ids, ids from 1 up, a digest of exactly 64
  // characters without capitals. The crash id may be missing, but a given one has the same lower
  // bound.
  const Case cases[] = {
      {"51 event ids", std::vector<std::int64_t>(51, 1), std::nullopt, kDigest},
      {"event id 0", {1, 0}, std::nullopt, kDigest},
      {"digest of 63", {1}, std::nullopt, std::string(63, 'a')},
      {"upper-case digest", {1}, std::nullopt, std::string(63, 'a') + "A"},
      {"crash id 0", {1}, 0, kDigest},
  };
  for (const auto& c : cases) {
    auto refused = record_diagnostic_export(db, "e", false, "[]", "r", c.events, c.crash, c.digest);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text(), "Invalid parameter name: invalid diagnostic export manifest");
  }
  // Fifty ids is the longest list allowed, and repeated ids in it are no reason to refuse.
  EXPECT_TRUE(
      record_diagnostic_export(db, "e", false, "[]", "r", std::vector<std::int64_t>(50, 1), std::nullopt, kDigest));
  RawDb raw(db.path());
  EXPECT_EQ(raw.one("SELECT count(*) FROM diagnostic_exports"), "1");
}

TEST(DiagnosticExports, AcknowledgementMarksEverythingOnceAndFreesTheRowsForRetention) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  // 40 days is 3,456,000 seconds, past the 30 days for which acknowledged rows are kept, so the
  // last step of the test can delete them.
  const std::int64_t old = kNow - 40 * 86'400;
  // The ids are asserted because the manifest below names the rows by number.
  ASSERT_EQ(*insert_diagnostic_event(db, "sync", "sync_failed", old), 1);
  ASSERT_EQ(*insert_diagnostic_event(db, "auth", "session_restore_failed", old), 2);
  ASSERT_EQ(*insert_diagnostic_event(db, "auth", "session_restore_failed", old), 3);
  ASSERT_EQ(*insert_crash_event(db, "other", "unknown", "1", "0123456789abcdef", old), 1);
  // Id 99 names a row the retention already deleted: no error.
  ASSERT_EQ(*record(db, "e1", kDigest, {1, 2, 99}, 1), "e1");

  struct Refusal {
    std::string id;
    std::string digest;
    std::int64_t now;
    const char* answer;
  };
  // Id and digest must both match: a well-formed digest of another bundle gets the same answer as
  // an unknown id. A negative time or a digest of the wrong length is refused as input, even when
  // the id exists.
  const Refusal refusals[] = {
      {"e1", kOtherDigest, kNow, "diagnostic manifest not found"},
      {"nope", kDigest, kNow, "diagnostic manifest not found"},
      {"e1", kDigest, -1, "invalid diagnostic export acknowledgement"},
      {"e1", "abc", kNow, "invalid diagnostic export acknowledgement"},
  };
  for (const auto& r : refusals) {
    auto answer = ack_diagnostic_export_rows(db, r.id, r.digest, r.now);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), r.answer);
    // SQLite cannot begin a transaction inside another, so one left open by a refusal would break
    // the calls that follow.
    EXPECT_FALSE(db.in_transaction());
  }

  ASSERT_TRUE(ack_diagnostic_export_rows(db, "e1", kDigest, kNow));
  ASSERT_TRUE(ack_diagnostic_export_rows(db, "e1", kDigest, kNow + 100));  // harmless repeat
  // The repeat came 100 seconds later and the times are still kNow, so the first acknowledgement's
  // time stands. The manifest did not name event 3, which stays unacknowledged.
  EXPECT_EQ(raw.rows("SELECT id, coalesce(acknowledged_at, 'NULL') FROM diagnostic_events ORDER BY id"),
            (std::vector<std::string>{"1|" + std::to_string(kNow), "2|" + std::to_string(kNow), "3|NULL"}));
  EXPECT_EQ(raw.one("SELECT acknowledged_at FROM crash_events"), std::to_string(kNow));
  EXPECT_EQ(raw.one("SELECT uploaded_at FROM diagnostic_exports"), std::to_string(kNow));

  // Acknowledged rows 40 days old now go with the next retention; the unacknowledged one stays.
  ASSERT_TRUE(enforce_journal_retention(db, kNow));
  EXPECT_EQ(raw.rows("SELECT id FROM diagnostic_events"), std::vector<std::string>{"3"});
  EXPECT_EQ(raw.one("SELECT count(*) FROM crash_events"), "0");
}

// The rows are written past the checks of record_diagnostic_export, to show that an
// acknowledgement checks the stored ids itself before it uses them.
TEST(DiagnosticExports, BrokenStoredManifestsRollBack) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  ASSERT_EQ(*insert_diagnostic_event(db, "sync", "sync_failed", kNow), 1);
  struct Case {
    const char* event_ids_json;  // nullptr for NULL
    const char* crash_event_id;
    const char* answer;
  };
  // NULL means no list was stored and has its own answer; text that is present but unusable is
  // invalid. "[1]" fails through crash id 0 alone, and the long list holds valid ids and fails by
  // their number.
  const Case cases[] = {
      {nullptr, "NULL", "diagnostic manifest unavailable"},
      {"not json", "NULL", "diagnostic manifest invalid"},
      {"[1, 0]", "NULL", "diagnostic manifest invalid"},
      {"[1, 2.5]", "NULL", "diagnostic manifest invalid"},
      {"{\"a\":1}", "NULL", "diagnostic manifest invalid"},
      {"[1]", "0", "diagnostic manifest invalid"},
      {"[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]",
       "NULL", "diagnostic manifest invalid"},
  };
  for (const auto& c : cases) {
    // Clearing the table lets the next case use id 'e' and the same pending digest again.
    raw.exec("DELETE FROM diagnostic_exports");
    // The JSON is quoted as SQL text, while crash_event_id goes in bare, so "NULL" becomes a real
    // NULL and "0" a number.
    raw.exec("INSERT INTO diagnostic_exports (id, event_ids_json, crash_event_id, bundle_digest) VALUES ('e', " +
             (c.event_ids_json ? "'" + std::string(c.event_ids_json) + "'" : std::string("NULL")) + ", " +
             c.crash_event_id + ", '" + kDigest + "')");
    auto answer = ack_diagnostic_export_rows(db, "e", kDigest, kNow);
    ASSERT_FALSE(answer) << c.event_ids_json;
    EXPECT_EQ(answer.error(), c.answer);
    EXPECT_FALSE(db.in_transaction());
    // Several of the broken lists name event 1, which still has no time: no row stays marked
    // unless the whole manifest can be used.
    EXPECT_EQ(raw.one("SELECT coalesce(acknowledged_at, 'NULL') FROM diagnostic_events"), "NULL");
  }
}

TEST(ValidationCache, StaleMarksOnlyTheCurrentScopesRowsOfAnotherVersion) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  raw.exec(R"sql(
    INSERT INTO validation_cache (id, content_hash, canon_version, stale_reason, account_id) VALUES
      ('old', 'h', 'v1', NULL, NULL),
      ('empty-reason', 'h', 'v1', '', NULL),
      ('same', 'h', 'v2', NULL, NULL),
      ('unversioned', 'h', NULL, NULL, NULL),
      ('stale', 'h', 'v1', 'other_reason', NULL),
      ('account', 'h', 'v1', NULL, '0123456789abcdef');
  )sql");
  // 'old' and 'empty-reason' qualify: another version and no reason yet, an empty text counting as
  // none. A NULL version does not count as another version, and an existing reason is not
  // overwritten.
  EXPECT_EQ(*mark_validation_stale(db, "v2"), 2);
  EXPECT_EQ(raw.rows("SELECT id || '=' || coalesce(stale_reason, 'NULL') FROM validation_cache ORDER BY id"),
            (std::vector<std::string>{"account=NULL", "empty-reason=canon_updated", "old=canon_updated", "same=NULL",
                                      "stale=other_reason", "unversioned=NULL"}));
  db.set_current_scope("0123456789abcdef");
  // In the account's scope the one row with that account_id is marked; the next call finds its
  // reason set and marks nothing.
  EXPECT_EQ(*mark_validation_stale(db, "v2"), 1);
  EXPECT_EQ(*mark_validation_stale(db, "v2"), 0);
}

// A first sync marks once per upload, and after the first mark nothing is left to mark; whatever
// then changes the cache or the scope, the next mark still marks what the statement would.
TEST(ValidationCache, AMarkAfterAChangeMarksItsRows) {
  const std::string scope = "0123456789abcdef";
  struct Case {
    const char* name;
    const char* rows;  // the cache before the first mark
    // Runs between two marks with both connections at hand, so the change can come from either
    // side.
    std::function<void(MetadataDb&, RawDb&)> between;
    std::int64_t marked;
  };
  const std::vector<Case> cases = {
      {"nothing changes", "('old', 'h', 'v1', 'canon_updated', NULL)", [](MetadataDb&, RawDb&) {}, 0},
      {"another connection adds a row", "('old', 'h', 'v1', 'canon_updated', NULL)",
       [](MetadataDb&, RawDb& raw) {
         raw.exec("INSERT INTO validation_cache (id, content_hash, canon_version) VALUES ('new', 'h', 'v1')");
       },
       1},
      {"this connection adds one", "('old', 'h', 'v1', 'canon_updated', NULL)",
       [](MetadataDb& db, RawDb&) {
         // ASSERT returns from the function it stands in, here the lambda, so a failure does not
         // leave the loop below.
         ASSERT_TRUE(
             db.execute("INSERT INTO validation_cache (id, content_hash, canon_version) VALUES"
                        " ('new', 'h', 'v1')"));
       },
       1},
      {"another connection clears a stale reason", "('old', 'h', 'v1', 'canon_updated', NULL)",
       [](MetadataDb&, RawDb& raw) { raw.exec("UPDATE validation_cache SET stale_reason = NULL"); }, 1},
      {"the scope becomes an account's", "('theirs', 'h', 'v1', NULL, '0123456789abcdef')",
       [&](MetadataDb& db, RawDb&) { db.set_current_scope(scope); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto db = open_fresh(folder);
    RawDb raw(db.path());
    raw.exec(std::string("INSERT INTO validation_cache (id, content_hash, canon_version, stale_reason, account_id)"
                         " VALUES ") +
             c.rows);
    // v2, v3 and v4 all differ from the rows' v1, so the counts depend on reason and scope alone.
    // The 0 here shows that nothing was left to mark before the change.
    EXPECT_EQ(*mark_validation_stale(db, "v2"), 0);
    c.between(db, raw);
    // What the first mark found must not hide the change made since.
    EXPECT_EQ(*mark_validation_stale(db, "v3"), c.marked);
    EXPECT_EQ(*mark_validation_stale(db, "v4"), 0);
  }
}

// Once nothing is left to mark, a mark neither reads the cache nor takes the write lock.
TEST(ValidationCache, MarksWithNothingLeftToMarkLeaveTheCacheAlone) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  raw.exec("INSERT INTO validation_cache (id, content_hash, canon_version) VALUES ('old', 'h', 'v1')");
  EXPECT_EQ(*mark_validation_stale(db, "v2"), 1);
  // Counting starts after the mark that changed a row, so just the three idle marks are measured,
  // at one statement per mark.
  testing::StatementCount count(db.connection());
  for (const char* version : {"v3", "v4", "v5"}) EXPECT_EQ(*mark_validation_stale(db, version), 0);
  EXPECT_EQ(count.statements(), 3);
  for (const auto& text : count.texts()) EXPECT_EQ(text.find("validation_cache"), std::string::npos) << text;
}

}  // namespace
}  // namespace qc::store
