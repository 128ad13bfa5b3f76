/*
 * Tests the journals of diagnostic events and crashes: what an insert accepts, which rows it drops
 * to stay within the caps and the age limit, and which rows are still listed as unacknowledged. An
 * insert also applies the retention, so one call can add a row, delete another and update the
 * count of lost unacknowledged rows. That count is JSON text stored in the settings under
 * kJournalDropsKey; its form is tested first, and the retention tests then read it through
 * drops(). RawDb plants rows with the age or state a test needs.
 */
#include "store/journals.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/settings.h"
#include "store_test_support.h"

namespace qc::store {
namespace {

using testing::open_fresh;
using testing::RawDb;
using testing::TempFolder;

constexpr std::int64_t kDay = 86'400;
// Passed in wherever the store needs a time, so the ages in these tests do not depend on the
// clock.
constexpr std::int64_t kJournalsNow = 1'800'000'000;

// Fills the diagnostic journal with `n` rows directly, occurred at 1000 + i, ids 1..n.
void fill_events(RawDb& raw, int n, bool acknowledged = false) {
  // Direct inserts do not run the retention, so nothing is dropped while the table fills and the
  // ids stay as given.
  raw.exec("BEGIN");
  for (int i = 1; i <= n; ++i) {
    // Later ids get later times: row 1 lies 999 seconds before kJournalsNow and is the oldest, row
    // 100 lies 900 seconds before it.
    raw.exec("INSERT INTO diagnostic_events (id, subsystem, code, occurred_at, acknowledged_at) VALUES (" +
             std::to_string(i) + ", 'sync', 'sync_failed', " + std::to_string(kJournalsNow - 1000 + i) + ", " +
             (acknowledged ? std::to_string(kJournalsNow) : std::string("NULL")) + ")");
  }
  raw.exec("COMMIT");
}

std::string drops(MetadataDb& db) {
  auto value = settings_get(db, kJournalDropsKey);
  return *value ? **value : "<none>";
}

TEST(JournalDropsForm, RoundTripsTheLargestCounts) {
  // This is 2^64 - 1, the largest unsigned 64-bit count; a path through a signed integer or a
  // double would change it.
  const UnacknowledgedJournalDrops d{18446744073709551615ULL, 2};
  const std::string text = serialize_unacknowledged_journal_drops(d);
  EXPECT_EQ(text, R"({"diagnostic_events":18446744073709551615,"crash_events":2})");
  EXPECT_EQ(deserialize_unacknowledged_journal_drops(text), d);
}

TEST(JournalDropsForm, ReadsStoredTextByTheRecordRules) {
  struct Case {
    const char* text;
    std::optional<UnacknowledgedJournalDrops> read;
  };
  // Both counts must be there once, as plain unsigned integers; key order and surrounding white
  // space are free. 1.0 and 1e3 are refused although they are whole numbers, and
  // 18446744073709551616 is one past the largest count.
  const Case cases[] = {
      {R"({"diagnostic_events":3,"crash_events":0})", UnacknowledgedJournalDrops{3, 0}},
      {R"({"crash_events":0,"diagnostic_events":3})", UnacknowledgedJournalDrops{3, 0}},
      {" {\"diagnostic_events\":1,\"crash_events\":2}\n", UnacknowledgedJournalDrops{1, 2}},
      // A key the record does not declare is skipped with its value, whatever that value holds:
      // a key repeated inside it is no repetition of the record's own keys.
      {R"({"diagnostic_events":1,"crash_events":0,"note":{"a":1,"a":2}})", UnacknowledgedJournalDrops{1, 0}},
      {R"({"diagnostic_events":1,"x":{"diagnostic_events":2},"crash_events":3})", UnacknowledgedJournalDrops{1, 3}},
      {R"({"diagnostic_events":1})", std::nullopt},
      {R"({"diagnostic_events":null,"crash_events":0})", std::nullopt},
      {R"({"diagnostic_events":-1,"crash_events":0})", std::nullopt},
      {R"({"diagnostic_events":1.0,"crash_events":0})", std::nullopt},
      {R"({"diagnostic_events":1e3,"crash_events":0})", std::nullopt},
      {R"({"diagnostic_events":"1","crash_events":0})", std::nullopt},
      {R"({"diagnostic_events":18446744073709551616,"crash_events":0})", std::nullopt},
      {R"({"crash_events":1,"crash_events":2,"diagnostic_events":0})", std::nullopt},
      {R"({"diagnostic_events":1,"crash_events":0} x)", std::nullopt},
      {R"([1,0])", std::nullopt},
      {"", std::nullopt},
  };
  // Refused text must give no value at all, which is not the same as a record of zeros.
  for (const auto& c : cases) EXPECT_EQ(deserialize_unacknowledged_journal_drops(c.text), c.read) << c.text;
}

TEST(JournalRetention, CapDropsTheOldestUnacknowledgedRowAndCountsIt) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  // 100 rows is the cap of this journal, so the next insert has to drop one.
  fill_events(raw, 100);
  auto id = insert_diagnostic_event(db, "parser", "source_parse_failed", kJournalsNow);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, 101);
  // The insert makes 101 rows; row 1 is the oldest and goes, which leaves ids 2 to 101.
  EXPECT_EQ(raw.one("SELECT count(*) FROM diagnostic_events"), "100");
  EXPECT_EQ(raw.one("SELECT min(id) FROM diagnostic_events"), "2");
  EXPECT_EQ(drops(db), R"({"diagnostic_events":1,"crash_events":0})");

  // The next one adds to the stored record.
  ASSERT_TRUE(insert_diagnostic_event(db, "parser", "source_parse_failed", kJournalsNow));
  // Row 2 goes this time, and 1 + 1 is written back with the crash count carried along.
  EXPECT_EQ(drops(db), R"({"diagnostic_events":2,"crash_events":0})");
}

TEST(JournalRetention, AnAcknowledgedRowGoesFirstAndIsNotCounted) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  fill_events(raw, 100);
  // Row 50 has 49 older rows before it, all unacknowledged, which the cap must pass over.
  raw.exec("UPDATE diagnostic_events SET acknowledged_at = 1 WHERE id = 50");
  ASSERT_TRUE(insert_diagnostic_event(db, "sync", "sync_failed", kJournalsNow));
  EXPECT_EQ(raw.one("SELECT count(*) FROM diagnostic_events WHERE id = 50"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM diagnostic_events WHERE id = 1"), "1");
  // Dropping an acknowledged row is not counted as a loss, so no record is written, not even one
  // with zeros.
  EXPECT_EQ(drops(db), "<none>");
}

TEST(JournalRetention, AgeCountsFromTheInsertedEventsOwnTime) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  // 30 days is 2,592,000 seconds.
  const std::int64_t limit = 30 * kDay;
  // Rows 1 and 2 are acknowledged, one second past the limit and exactly on it; row 3 is far older
  // but unacknowledged.
  raw.exec(
      "INSERT INTO diagnostic_events (id, subsystem, code, occurred_at, acknowledged_at) VALUES "
      "(1, 'sync', 'sync_failed', " +
      std::to_string(kJournalsNow - limit - 1) +
      ", 5),"
      "(2, 'sync', 'sync_failed', " +
      std::to_string(kJournalsNow - limit) +
      ", 5),"
      "(3, 'sync', 'sync_failed', " +
      std::to_string(kJournalsNow - 365 * kDay) + ", NULL)");
  // An event with an old time of its own removes nothing.
  ASSERT_TRUE(insert_diagnostic_event(db, "sync", "sync_failed", kJournalsNow - 40 * kDay));
  // The cutoff lies 30 days before the event's own time, so 70 days before kJournalsNow, and rows
  // 1 and 2 are newer than that. The filter on ids below 4 leaves out the inserted events
  // themselves.
  EXPECT_EQ(raw.one("SELECT group_concat(id) FROM diagnostic_events WHERE id < 4"), "1,2,3");
  // One with the current time removes the acknowledged row older than 30 days; the row exactly
  // 30 days old and the unacknowledged year-old row stay.
  ASSERT_TRUE(insert_diagnostic_event(db, "sync", "sync_failed", kJournalsNow));
  EXPECT_EQ(raw.one("SELECT group_concat(id) FROM diagnostic_events WHERE id < 4"), "2,3");
  // The one row lost to age was acknowledged, so it is not counted either.
  EXPECT_EQ(drops(db), "<none>");
}

TEST(JournalRetention, CrashCapDropsRecordAndSaturate) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  // Ten crashes fill this journal exactly to its cap, so nothing has been dropped yet.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(insert_crash_event(db, "other", "unknown", "0.1.24", "0123456789abcdef", kJournalsNow + i));
  }
  EXPECT_EQ(drops(db), "<none>");

  struct Case {
    const char* stored;
    const char* after;
  };
  // Stored text that cannot be read counts as no drops, so the new drop makes 1. A readable record
  // is added to: crash count 2 becomes 3, and the undeclared key is gone once the record is
  // rewritten. The largest count stays where it is, since adding 1 would wrap it to 0.
  const Case cases[] = {
      {"not json", R"({"diagnostic_events":0,"crash_events":1})"},
      {R"({"diagnostic_events":5})", R"({"diagnostic_events":0,"crash_events":1})"},
      {R"({"diagnostic_events":-1,"crash_events":1})", R"({"diagnostic_events":0,"crash_events":1})"},
      {R"({"diagnostic_events":1.5,"crash_events":1})", R"({"diagnostic_events":0,"crash_events":1})"},
      {R"({"crash_events":1,"crash_events":2,"diagnostic_events":0})", R"({"diagnostic_events":0,"crash_events":1})"},
      {R"({"extra":true,"diagnostic_events":7,"crash_events":2})", R"({"diagnostic_events":7,"crash_events":3})"},
      {R"({"diagnostic_events":18446744073709551615,"crash_events":18446744073709551615})",
       R"({"diagnostic_events":18446744073709551615,"crash_events":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(settings_put(db, kJournalDropsKey, c.stored));
    // The table is full and holds no acknowledged row, so this insert costs one unacknowledged
    // crash in each pass.
    ASSERT_TRUE(insert_crash_event(db, "abnormal_exit", "state:12", "1", "0000000000000000", kJournalsNow));
    EXPECT_EQ(drops(db), c.after) << c.stored;
  }
  EXPECT_EQ(raw.one("SELECT count(*) FROM crash_events"), "10");
}

TEST(JournalRetention, CutoffSaturatesAtTheSmallestTime) {
  TempFolder folder;
  auto db = open_fresh(folder);
  // Taking 30 days from the smallest time would overflow a signed 64-bit integer, so the cutoff
  // has to stop at that value.
  EXPECT_TRUE(enforce_journal_retention(db, std::numeric_limits<std::int64_t>::min()));
  EXPECT_TRUE(enforce_journal_retention(db, std::numeric_limits<std::int64_t>::max()));
  // SQL cannot bind a table name as a parameter, so the name itself is checked; settings is a real
  // table and is refused all the same.
  auto unknown = prune_journal_table(db, "settings", 0, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Invalid parameter name: journal table");
}

TEST(JournalInserts, WordsAndCrashFieldsAreChecked) {
  TempFolder folder;
  auto db = open_fresh(folder);
  // The words must match whole and in case: a capital, one letter too many and an empty word are
  // all refused.
  for (auto [subsystem, code] :
       {std::pair{"Sync", "sync_failed"}, std::pair{"sync", "sync_failedx"}, std::pair{"", "sync_failed"}}) {
    auto refused = insert_diagnostic_event(db, subsystem, code, kJournalsNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid parameter name: invalid diagnostic event");
  }
  struct Case {
    const char* kind;
    std::string location;
    std::string version;
    const char* digest;
    bool ok;
  };
  const std::string name60(60, 'n');
  // A location is "unknown" or a name, one colon and digits, without a slash and within 64 bytes:
  // 60 + 1 + 3 = 64 passes, one more digit does not. A version has 1 to 32 characters and no
  // space, a digest exactly 16 lower-case hex digits, and 'panic' is not a known kind.
  const Case cases[] = {
      {"other", "unknown", "0.1.24", "0123456789abcdef", true},
      {"windowing_destroyed_state", "state:12", "1.0+build_3-rc.1", "0123456789abcdef", true},
      {"other", name60 + ":123", "1", "0123456789abcdef", true},    // 64 bytes
      {"other", name60 + ":1234", "1", "0123456789abcdef", false},  // 65 bytes
      {"panic", "unknown", "1", "0123456789abcdef", false},
      {"other", "src/state:12", "1", "0123456789abcdef", false},
      {"other", ":12", "1", "0123456789abcdef", false},
      {"other", "state:", "1", "0123456789abcdef", false},
      {"other", "state:1a", "1", "0123456789abcdef", false},
      {"other", "a:b:12", "1", "0123456789abcdef", false},
      {"other", "state", "1", "0123456789abcdef", false},
      {"other", "unknown", "", "0123456789abcdef", false},
      {"other", "unknown", std::string(33, '1'), "0123456789abcdef", false},
      {"other", "unknown", std::string(32, '1'), "0123456789abcdef", true},
      {"other", "unknown", "0.1 24", "0123456789abcdef", false},
      {"other", "unknown", "1", "0123456789ABCDEF", false},
      {"other", "unknown", "1", "0123456789abcde", false},
      {"other", "unknown", "1", "0123456789abcdef0", false},
  };
  for (const auto& c : cases) {
    auto inserted = insert_crash_event(db, c.kind, c.location, c.version, c.digest, kJournalsNow);
    // The refusals share one error text, so the inputs are printed to tell which case failed.
    EXPECT_EQ(inserted.ok(), c.ok) << c.kind << " " << c.location << " " << c.version << " " << c.digest;
    if (!inserted) {
      EXPECT_EQ(inserted.error().text(), "Invalid parameter name: invalid crash event");
    }
  }
  // A negative time passes the store's checks and is refused by the table.
  auto negative = insert_crash_event(db, "other", "unknown", "1", "0123456789abcdef", -1);
  ASSERT_FALSE(negative);
  // The kind of the error tells who refused: here it is SQLite, through the table's own
  // constraint, and not the field checks above.
  EXPECT_EQ(negative.error().kind(), StoreErrorKind::Sqlite);
}

TEST(JournalReads, NewestUnacknowledgedFirstAtMostFifty) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb raw(db.path());
  fill_events(raw, 60);
  // Row 61 would be the newest but is acknowledged; row 62 has the same time as row 60, so their
  // order needs a second rule.
  raw.exec(
      "INSERT INTO diagnostic_events (id, subsystem, code, occurred_at, acknowledged_at) "
      "VALUES (61, 'auth', 'sync_failed', " +
      std::to_string(kJournalsNow + 5) + ", " + std::to_string(kJournalsNow) +
      "),"
      "(62, 'auth', 'sync_failed', " +
      std::to_string(kJournalsNow - 1000 + 60) + ", NULL)");
  auto listed = list_unacknowledged_diagnostic_events(db, kJournalsNow);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 50u);
  // Same time: the higher id first.
  EXPECT_EQ(listed->front(), (DiagnosticEventRow{62, "auth", "sync_failed", kJournalsNow - 1000 + 60}));
  EXPECT_EQ((*listed)[1].id, 60);
  // Row 62 and the 49 rows from 60 down to 12 make up the 50; rows 1 to 11 are cut off.
  EXPECT_EQ(listed->back().id, 12);

  auto none = newest_unacknowledged_crash(db, kJournalsNow);
  ASSERT_TRUE(none);
  // A journal without crashes is a success that holds no value, not an error.
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_TRUE(insert_crash_event(db, "other", "unknown", "1", "0000000000000001", kJournalsNow - 10));
  ASSERT_TRUE(insert_crash_event(db, "unwrap_none", "db:7", "2", "0000000000000002", kJournalsNow - 5));
  ASSERT_TRUE(insert_crash_event(db, "other", "unknown", "3", "0000000000000003", kJournalsNow));
  // Acknowledging the newest of the three crashes leaves the second one as the answer.
  raw.exec("UPDATE crash_events SET acknowledged_at = 1 WHERE digest = '0000000000000003'");
  auto newest = newest_unacknowledged_crash(db, kJournalsNow);
  ASSERT_TRUE(newest);
  ASSERT_TRUE(newest->has_value());
  EXPECT_EQ(**newest, (CrashEventRow{2, "unwrap_none", "db:7", "2", "0000000000000002", kJournalsNow - 5}));
}

}  // namespace
}  // namespace qc::store
