/*
 * Tests how offline queues are kept as rows of the settings table: their keys, the save, load and
 * clear commands, and the sweep over rows already stored. Commands go through the rig as a name
 * with JSON arguments and come back as one line starting with ok or err; the rows are then
 * inspected directly. A row's key is built from the path and the current account scope, so one
 * path names different rows under different scopes. The sweep covers the rows of all scopes,
 * redacts in place, falls back to deleting, and returns the numbers redacted, deleted and
 * impossible to delete.
 */
#include "sync/offline_queue.h"

#include <gtest/gtest.h>

#include "store/account_scope.h"
#include "sync/account_fixture.h"

namespace qc::sync {
namespace {

using testing::AccountRig;

// Arguments common to the three queue commands; saving adds queueJson. Here key is the project
// path and not the settings key: "/b/a.fdx" ends up in the row "offline_queue:/b/a.fdx", and an
// empty key in "offline_queue".
Json queue_args(const std::string& key, std::uint64_t epoch = 0) { return {{"key", key}, {"transitionEpoch", epoch}}; }

TEST(OfflineQueue, KeysCarryThePathAndTheScope) {
  AccountRig rig;
  EXPECT_EQ(offline_queue_key(rig.db(), ""), "offline_queue");
  EXPECT_EQ(offline_queue_key(rig.db(), "C:\\Books\\Novel.scriv"), "offline_queue:C:\\Books\\Novel.scriv");
  // A scope goes in front of the whole key, and an empty path still leaves out the colon after
  // offline_queue.
  rig.db().set_current_scope("0123456789abcdef");
  EXPECT_EQ(offline_queue_key(rig.db(), "C:\\Books\\Novel.scriv"),
            "acct:0123456789abcdef:offline_queue:C:\\Books\\Novel.scriv");
  EXPECT_EQ(offline_queue_key(rig.db(), ""), "acct:0123456789abcdef:offline_queue");
}

TEST(OfflineQueue, SaveStoresTheRedactionAndLoadAnswersItAsStored) {
  AccountRig rig;
  EXPECT_EQ(rig.line("load_offline_queue", queue_args("/b/a.fdx")), "ok null");
  Json save = queue_args("/b/a.fdx");
  save["queueJson"] = R"([{"id":"op1","type":"validate","params":{"content":"abc"}},{"id":"op2","type":"sync"}])";
  EXPECT_EQ(rig.line("save_offline_queue", save), "ok null");
  const std::string stored =
      R"([{"id":"op1","params":{"contentChars":3,"contentHash":"e71fa2190541574b","contentOmitted":true},"type":"validate"}])";
  EXPECT_EQ(rig.setting("offline_queue:/b/a.fdx"), stored);
  // The answer carries the stored text as a JSON string and not as a parsed array, hence the extra
  // dump that quotes and escapes it.
  EXPECT_EQ(rig.line("load_offline_queue", queue_args("/b/a.fdx")), "ok " + Json(stored).dump());

  // Another scope does not see it; the saved row stays where it is.
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "me"}}).rfind("ok ", 0), 0u);
  EXPECT_EQ(rig.line("load_offline_queue", queue_args("/b/a.fdx")), "ok null");
  // Without a scope the key is again the one used for saving, so the clear below reaches the row
  // stored at the start.
  ASSERT_EQ(rig.line("clear_account_scope"), "ok null");
  EXPECT_EQ(rig.line("clear_offline_queue", queue_args("/b/a.fdx")), "ok null");
  EXPECT_EQ(rig.setting("offline_queue:/b/a.fdx"), std::nullopt);
  EXPECT_EQ(rig.line("clear_offline_queue", queue_args("/b/a.fdx")), "ok null");  // no row is no error
}

TEST(OfflineQueue, GuardAndStoreRefusalsWriteNothing) {
  AccountRig rig;
  // Beginning a transition moves the epoch from 0 to 1. Calls that still carry 0 are refused as
  // stale, and the same save goes through once it carries 1.
  ASSERT_EQ(rig.line("begin_account_transition").rfind("ok ", 0), 0u);
  Json save = queue_args("", 0);
  save["queueJson"] = "[]";
  EXPECT_EQ(rig.line("save_offline_queue", save), R"(err "stale account transition")");
  EXPECT_EQ(rig.line("load_offline_queue", queue_args("", 0)), R"(err "stale account transition")");
  EXPECT_EQ(rig.setting("offline_queue"), std::nullopt);
  save["transitionEpoch"] = 1;
  EXPECT_EQ(rig.line("save_offline_queue", save), "ok null");
  EXPECT_EQ(rig.setting("offline_queue"), "[]");

  AccountRig no_store(/*with_store=*/false);
  EXPECT_EQ(no_store.line("clear_offline_queue", queue_args("")), R"(err "local metadata store is unavailable")");
}

TEST(OfflineQueue, TellsQueueKeysOfEveryAccount) {
  struct Case {
    const char* key;
    bool queue;
  };
  // What follows offline_queue does not matter, so offline_queuex counts as well. After acct:
  // there must be one more segment closed by a colon, which may be empty: acct::offline_queue
  // matches, acct:offline_queue does not. The name has to come directly after that segment, so
  // global_pause:offline_queue under an account is no queue.
  const Case cases[] = {
      {"offline_queue", true},
      {"offline_queue:/b/a.fdx", true},
      {"offline_queuex", true},
      {"acct:0123456789abcdef:offline_queue", true},
      {"acct:0123456789abcdef:offline_queue:/b/a.fdx", true},
      {"acct:any:offline_queue_more", true},
      {"acct:0123456789abcdef:global_pause:offline_queue", false},
      {"acct:offline_queue", false},
      {"acct::offline_queue", true},
      {"global_pause:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_offline_queue_key(c.key), c.queue) << c.key;
}

TEST(OfflineQueue, SweepRedactsOnlyRowsThatNeedIt) {
  AccountRig rig;
  store::testing::LogCapture logs;
  const std::string clean = R"([{"id":"op1","type":"validate"}])";
  rig.put("offline_queue", clean);
  rig.put("offline_queue:/b/a.fdx", R"([{"id":"op1","type":"validate","params":{"content":"manuscript text"}}])");
  rig.put("acct:0123456789abcdef:offline_queue:/b/c.fdx", "not json");
  rig.put("acct:0123456789abcdef:notes:offline_queue", "manuscript text");  // not a queue
  // Gives the rows a known timestamp, so that finding 1 again after the sweep shows the clean row
  // was not rewritten.
  rig.exec("UPDATE settings SET updated_at = 1");

  const SweepCounts counts = redact_offline_queue_blobs(rig.db());
  // The two redacted rows are the one with content and the one that is not JSON, which becomes an
  // empty queue. The clean row and the notes row count nowhere.
  EXPECT_EQ(counts, (SweepCounts{2, 0, 0}));
  EXPECT_EQ(rig.setting("offline_queue"), clean);
  EXPECT_EQ(rig.count("SELECT updated_at FROM settings WHERE key = 'offline_queue'"), 1);  // untouched
  EXPECT_EQ(rig.setting("offline_queue:/b/a.fdx")->find("manuscript"), std::string::npos);
  EXPECT_EQ(rig.setting("acct:0123456789abcdef:offline_queue:/b/c.fdx"), "[]");
  EXPECT_EQ(rig.setting("acct:0123456789abcdef:notes:offline_queue"), "manuscript text");
  // Guards the call to back() below, which is undefined on an empty container.
  ASSERT_FALSE(logs.records.empty());
  EXPECT_EQ(
      logs.records.back().second,
      "offline-queue redaction sweep: redacted 2 blob(s) in place, deleted 0 blob(s) that could not be rewritten");

  // A second start finds nothing to do: no rewrite, no record.
  logs.records.clear();
  EXPECT_EQ(redact_offline_queue_blobs(rig.db()), (SweepCounts{0, 0, 0}));
  EXPECT_TRUE(logs.records.empty());
}

TEST(OfflineQueue, SweepDeletesRowsItCannotRewriteAndCountsOnlyRealDeletes) {
  AccountRig rig;
  store::testing::LogCapture logs;
  rig.put("offline_queue:/b/stuck.fdx", R"([{"id":"a","type":"validate","params":{"content":"text one"}}])");
  rig.put("offline_queue:/b/gone.fdx", R"([{"id":"b","type":"validate","params":{"content":"text two"}}])");
  // RAISE(ABORT) makes the triggering statement fail and undoes its changes. The first trigger
  // blocks updates of any settings row, so the sweep has to fall back to deleting; the second
  // blocks that too, but just for stuck.fdx.
  rig.exec(
      "CREATE TRIGGER no_rewrite BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'read-only row'); END;"
      "CREATE TRIGGER no_delete BEFORE DELETE ON settings WHEN OLD.key = 'offline_queue:/b/stuck.fdx'"
      " BEGIN SELECT RAISE(ABORT, 'undeletable row'); END;");

  // Nothing redacted, gone.fdx deleted, stuck.fdx impossible to delete. The failed delete is
  // counted apart and must not raise the number of deleted rows.
  EXPECT_EQ(redact_offline_queue_blobs(rig.db()), (SweepCounts{0, 1, 1}));
  EXPECT_EQ(rig.setting("offline_queue:/b/gone.fdx"), std::nullopt);
  EXPECT_TRUE(rig.setting("offline_queue:/b/stuck.fdx").has_value());  // still there, for the next start
  bool error_logged = false;
  // Walks by index because the level of a record is kept in a second list at the same position.
  for (std::size_t i = 0; i < logs.records.size(); ++i) {
    const auto& message = logs.records[i].second;
    EXPECT_EQ(message.find("/b/"), std::string::npos) << message;  // never the path itself
    if (logs.levels[i] == "ERROR") {
      error_logged = true;
      EXPECT_EQ(message.rfind("event=sync.offline_queue_sweep_failed key=path#", 0), 0u) << message;
    }
  }
  EXPECT_TRUE(error_logged);
  EXPECT_EQ(
      logs.records.back().second,
      "offline-queue redaction sweep: redacted 0 blob(s) in place, deleted 1 blob(s) that could not be rewritten");
}

TEST(OfflineQueue, SweepDeletesRowsItCannotReadAndSaysSo) {
  AccountRig rig;
  store::testing::LogCapture logs;
  // Rows no reader takes as text: invalid UTF-8, and a BLOB holding manuscript text.
  rig.exec("INSERT INTO settings(key, value_json) VALUES ('offline_queue:/b/bad.fdx', CAST(X'5B22FF225D' AS TEXT))");
  // SQLite stores the type along with the value, so the cast leaves a BLOB even though its bytes
  // are ordinary JSON text. It is the type and not the content that makes this row unreadable.
  rig.exec(
      "INSERT INTO settings(key, value_json) VALUES "
      "('acct:0123456789abcdef:offline_queue:/b/blob.fdx', CAST('[{\"content\":\"text\"}]' AS BLOB))");
  rig.put("offline_queue:/b/clean.fdx", "[]");

  // A row that cannot be read cannot be redacted either, so both go straight to deletion. The
  // readable row beside them stays as it was.
  EXPECT_EQ(redact_offline_queue_blobs(rig.db()), (SweepCounts{0, 2, 0}));
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM settings WHERE key LIKE '%/b/bad.fdx' OR key LIKE '%/b/blob.fdx'"), 0);
  EXPECT_EQ(rig.setting("offline_queue:/b/clean.fdx"), "[]");
  std::size_t unreadable = 0;
  for (const auto& [target, message] : logs.records) {
    EXPECT_EQ(message.find("/b/"), std::string::npos) << message;
    // Matching the start of the message leaves other records, such as the closing summary, out of
    // the count. One record is expected for each unreadable row.
    if (message.rfind("event=sync.offline_queue_unreadable key=path#", 0) == 0) ++unreadable;
  }
  EXPECT_EQ(unreadable, 2u);
}

}  // namespace
}  // namespace qc::sync
