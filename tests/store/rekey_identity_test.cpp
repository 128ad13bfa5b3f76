/*
 * Exercises the moves that change the identity of a unit or a source, and the recorded choices and
 * checks that decide whether a source may be relinked or recovered. Tests fill the tables with
 * fixture helpers or raw SQL, call the store through db and read the outcome back through raw. A
 * unit's id is normally its source id, a colon and its external id, so a move has to rewrite that
 * id and the rows pointing at it together. Refused or failed renames and rekeys are checked by
 * comparing a text snapshot from before and after; successful ones are checked table by table.
 */
#include <gtest/gtest.h>

#include "store/identity.h"
#include "store/rekey.h"
#include "store/settings.h"
#include "store2_support.h"

namespace qc::store {
namespace {

using testing::LogCapture;
using testing::must;
using testing::StoreFixture;

// Adds a snapshot and two row helpers to the shared fixture. The helpers paste their arguments
// straight into SQL text, so an argument must not contain a single quote.
struct RekeyTest : StoreFixture, ::testing::Test {
  // Everything the moves touch, as one text, to show a refused move changed nothing.
  std::string snapshot() {
    std::string all;
    // Joining with || gives NULL as soon as one part is NULL, so the nullable unit reference is
    // replaced by '-' to keep the rest of its row visible. The content_hash_algo setting is left
    // out, so a change to it would not show in the comparison.
    for (const char* sql : {"SELECT id || '|' || source_id || '|' || external_id FROM source_units ORDER BY id",
                            "SELECT id || '|' || source_id || '|' || coalesce(source_unit_id, '-') || '|' ||"
                            " idempotency_key FROM sync_operations ORDER BY id",
                            "SELECT id || '|' || coalesce(source_unit_id, '-') FROM validation_cache ORDER BY id",
                            "SELECT source_id || '|' || project_id || '|' || external_id FROM unit_project_bindings"
                            " ORDER BY 1",
                            "SELECT key || '=' || value_json FROM settings WHERE key <> 'content_hash_algo'"
                            " ORDER BY key",
                            "SELECT id FROM sources ORDER BY id"}) {
      for (const auto& row : raw.rows(sql)) all += row + "\n";
      // The separator marks where one query's rows end, so a row cannot pass unnoticed from one
      // table's part to the next.
      all += "--\n";
    }
    return all;
  }
  void cache(const std::string& id, const std::string& unit) {
    raw.exec("INSERT INTO validation_cache (id, source_unit_id, content_hash) VALUES ('" + id + "', '" + unit +
             "', 'h')");
  }
  void binding(const std::string& source, const std::string& project, const std::string& ext) {
    raw.exec("INSERT INTO unit_project_bindings (source_id, project_id, external_id) VALUES ('" + source + "', '" +
             project + "', '" + ext + "')");
  }
};

TEST_F(RekeyTest, RenameRefusesUnlessExactlyOneUnchangedLiveUnitMoves) {
  add_source("S", "/play.fdx", std::nullopt, "final_draft");
  // The live unit, the tombstone and the twins share the title Scene and the hash h1, so each case
  // below fails for the one reason it names and not for a mismatch elsewhere.
  add_unit("S", "old", "h1", "Scene");
  add_unit("S", "gone", "h1", "Scene");
  // A set deleted_at turns the row into a tombstone: it no longer counts as a live unit to rename,
  // yet its external id still blocks a rename onto it.
  raw.exec("UPDATE source_units SET deleted_at = 1 WHERE external_id = 'gone'");
  add_unit("S", "nohash", std::nullopt, "Scene");
  // The twins are inserted by hand because add_unit derives the row id from source and external
  // id, which would give both the same id.
  raw.exec(
      "INSERT INTO source_units (id, source_id, external_id, title, content_hash) VALUES"
      " ('S:twin-a', 'S', 'twin', 'Scene', 'h1'), ('S:twin-b', 'S', 'twin', 'Scene', 'h1')");
  struct Case {
    const char* name;
    std::string old_id, new_id, title, hash;
  };
  // In the last case the stored hash is NULL and the caller passes an empty string; the two must
  // not be taken as equal.
  const Case cases[] = {
      {"same id", "old", "old", "Scene", "h1"},
      {"no live unit", "gone", "new", "Scene", "h1"},
      {"two live units", "twin", "new", "Scene", "h1"},
      {"new id taken by a tombstone", "old", "gone", "Scene", "h1"},
      {"new id taken by a live unit", "old", "nohash", "Scene", "h1"},
      {"title changed", "old", "new", "Other", "h1"},
      {"content changed", "old", "new", "Scene", "h2"},
      {"never accepted", "nohash", "new", "Scene", ""},
  };
  const std::string before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // must unwraps a successful result, so a refusal is a plain false and not a store error.
    EXPECT_FALSE(must(rename_unit_external_id(db, "S", c.old_id, c.new_id, c.title, c.hash)));
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(RekeyTest, RenameMovesEveryDependentRowAloneAndInsideATransaction) {
  // On its own the rename has to open and finish its own unit of work; inside a transaction it has
  // to leave the caller's open. The expected rows are the same both ways.
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    // The tables are emptied with dependent rows first and sources last, so no row is left
    // pointing at a deleted parent between the steps.
    for (const char* table :
         {"validation_cache", "sync_operations", "unit_project_bindings", "source_units", "sources"}) {
      raw.exec(std::string("DELETE FROM ") + table);
    }
    // Unit ids come from manuscripts: pattern characters must not widen the key prefix test.
    const std::string old_ext = "sc%_1", old_unit = "S:sc%_1";
    add_source("S", "/play.fdx", std::nullopt, "final_draft");
    add_unit("S", old_ext, "h1", "Scene");
    add_op("o1", "S", old_unit, "pending", old_unit + ":h1:h2", 1);
    // As a LIKE pattern, S:sc%_1:% would accept this key: % takes A, _ takes B, and 1 and the
    // colon follow. The prefix must be compared literally.
    add_op("o2", "S", old_unit, "accepted", "S:scAB1:h1", 2);               // LIKE would match
    add_op("o3", "S", old_unit, "accepted", "title:" + old_unit + ":", 3);  // not at the start
    add_op("o4", "S", old_unit, "accepted", old_unit, 4);                   // no colon after it
    cache("c1", old_unit);
    binding("S", "P", old_ext);
    binding("S", "Q", old_ext);
    binding("S", "Q", "sc9");  // Q is already bound under the new id: its old row stays

    // With nested false the optional stays empty and the rename runs with no transaction around
    // it.
    auto tx = nested ? std::optional<Transaction>(must(Transaction::begin(db, TransactionKind::Plain))) : std::nullopt;
    EXPECT_TRUE(must(rename_unit_external_id(db, "S", old_ext, "sc9", "Scene", "h1")));
    EXPECT_EQ(db.in_transaction(), nested);
    // The commit has to come before the checks, since raw is a separate connection and would still
    // see the old rows.
    if (tx) ASSERT_STORE_OK(tx->commit());

    EXPECT_EQ(raw.rows("SELECT id, external_id FROM source_units"), std::vector<std::string>{"S:sc9|sc9"});
    // The unit reference moves in all four rows, but the idempotency key changes in o1 alone,
    // because only there does the old unit id followed by a colon stand at the start.
    EXPECT_EQ(raw.rows("SELECT id, source_unit_id, idempotency_key FROM sync_operations ORDER BY id"),
              (std::vector<std::string>{"o1|S:sc9|S:sc9:h1:h2", "o2|S:sc9|S:scAB1:h1",
                                        "o3|S:sc9|title:S:sc%_1:", "o4|S:sc9|S:sc%_1"}));
    EXPECT_EQ(raw.one("SELECT source_unit_id FROM validation_cache"), "S:sc9");
    // P had just the old binding, so it moves to sc9. Q keeps both of its rows, as moving the old
    // one would repeat the existing Q and sc9 pair.
    EXPECT_EQ(raw.rows("SELECT project_id, external_id FROM unit_project_bindings ORDER BY 1, 2"),
              (std::vector<std::string>{"P|sc9", "Q|sc%_1", "Q|sc9"}));
  }
}

TEST_F(RekeyTest, RenameWhoseReleaseFailsLeavesNoTransactionOpen) {
  add_source("S", "/play.fdx", std::nullopt, "final_draft");
  add_unit("S", "old", "h1", "Scene");
  // A row that breaks a deferred foreign key makes the release that ends the transaction fail.
  raw.exec(
      "CREATE TRIGGER dangling AFTER UPDATE OF id ON source_units BEGIN"
      " INSERT INTO validation_cache (id, source_unit_id, content_hash)"
      " VALUES ('bad', 'no-such-unit', 'h'); END");
  const std::string before = snapshot();
  // The trigger's row points at a unit that does not exist, but a deferred key is not checked
  // until the work ends, so the update itself succeeds. Releasing the outermost savepoint acts as
  // a commit and fails there. SQLite then keeps the transaction open, so the rename must roll it
  // back itself.
  auto result = rename_unit_external_id(db, "S", "old", "new", "Scene", "h1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RekeyTest, RekeyGuards) {
  add_source("src-1", "/a");
  add_source("scrivener:fp", "/b");
  const std::string before = snapshot();
  // The three calls before the scope change cover an id moved onto itself, a source that does not
  // exist and a target id that already belongs to a source. Each gives false, not an error.
  EXPECT_FALSE(must(rekey_source_guarded(db, "src-1", "src-1")));
  EXPECT_FALSE(must(rekey_source_guarded(db, "missing", "scrivener:new")));
  EXPECT_FALSE(must(rekey_source_guarded(db, "src-1", "scrivener:fp")));
  db.set_current_scope("00000000000000aa");  // the source is not in this scope
  EXPECT_FALSE(must(rekey_source_guarded(db, "src-1", "scrivener:new")));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RekeyTest, RekeyMovesRowsAndAllFourKeysTheNewKeyWinning) {
  add_source("src-1", "/a");
  add_unit("src-1", "u1", "h");
  add_unit("src-1", "u2", "h");
  add_op("o1", "src-1", "src-1:u1", "pending", "src-1:u1:h:h2", 1);
  // This operation belongs to the source but to no unit, so its source id must move while its unit
  // reference stays NULL, shown as '-' below.
  add_op("o2", "src-1", "", "accepted", "src-1:gone:delete:", 2);
  cache("c1", "src-1:u2");
  binding("src-1", "P", "u1");
  // Per-source settings have the source id after the name and a colon, so a rekey has to rename
  // the settings keys too, not just the rows with a source_id column.
  for (const char* name : kPerSourceKeyNames) must(settings_put(db, std::string(name) + ":src-1", "old"));
  must(settings_put(db, "global_pause:scrivener:fp", "new"));  // already there: it wins

  EXPECT_TRUE(must(rekey_source_guarded(db, "src-1", "scrivener:fp")));
  EXPECT_FALSE(db.in_transaction());
  // Unit ids are rebuilt with the new source id in front: src-1:u1 becomes scrivener:fp:u1.
  EXPECT_EQ(raw.rows("SELECT id, source_id FROM source_units ORDER BY id"),
            (std::vector<std::string>{"scrivener:fp:u1|scrivener:fp", "scrivener:fp:u2|scrivener:fp"}));
  // Idempotency keys stay as they were.
  EXPECT_EQ(raw.rows("SELECT id, source_id, coalesce(source_unit_id, '-'), idempotency_key FROM"
                     " sync_operations ORDER BY id"),
            (std::vector<std::string>{"o1|scrivener:fp|scrivener:fp:u1|src-1:u1:h:h2",
                                      "o2|scrivener:fp|-|src-1:gone:delete:"}));
  EXPECT_EQ(raw.one("SELECT source_unit_id FROM validation_cache"), "scrivener:fp:u2");
  EXPECT_EQ(raw.one("SELECT source_id FROM unit_project_bindings"), "scrivener:fp");
  // Four rows in all: three old values now sit under the new id, and global_pause keeps "new". Its
  // old key is removed rather than left behind for a source that no longer exists.
  EXPECT_EQ(raw.rows("SELECT key, value_json FROM settings WHERE key <> 'content_hash_algo'"
                     " ORDER BY key"),
            (std::vector<std::string>{"global_pause:scrivener:fp|new", "source_scope_accepted:scrivener:fp|old",
                                      "source_scope_pending:scrivener:fp|old", "sync_bound_project:scrivener:fp|old"}));
  EXPECT_EQ(raw.rows("SELECT id FROM sources"), std::vector<std::string>{"scrivener:fp"});
}

TEST_F(RekeyTest, RekeyInsideAnOpenTransactionFailsAndChangesNothing) {
  add_source("src-1", "/a");
  add_unit("src-1", "u1", "h");
  const std::string before = snapshot();
  auto tx = must(Transaction::begin(db, TransactionKind::Plain));
  // Unlike the unit rename, the rekey begins a transaction of its own and cannot run inside
  // another one. This is reported as an error, not as the false of a refused guard.
  auto result = rekey_source_guarded(db, "src-1", "scrivener:fp");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "cannot start a transaction within a transaction");
  EXPECT_TRUE(db.in_transaction());  // the caller's transaction is left to the caller
  // Committing before the comparison makes it meaningful: anything the failed call had written
  // would now be in the file and visible to raw.
  ASSERT_STORE_OK(tx.commit());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RekeyTest, RekeyWhoseCommitFailsRollsBack) {
  add_source("src-1", "/a");
  add_unit("src-1", "u1", "h");
  raw.exec(
      "CREATE TRIGGER dangling AFTER UPDATE OF id ON sources BEGIN"
      " INSERT INTO validation_cache (id, source_unit_id, content_hash)"
      " VALUES ('bad', 'no-such-unit', 'h'); END");
  const std::string before = snapshot();
  // The trigger fires when the source's id changes and leaves a reference to a missing unit, which
  // is first checked at COMMIT. A failed COMMIT leaves SQLite's transaction open, so the rekey has
  // to roll back explicitly before it returns the error.
  auto result = rekey_source_guarded(db, "src-1", "scrivener:fp");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(snapshot(), before);
}

struct IdentityTest : StoreFixture, ::testing::Test {};

TEST_F(IdentityTest, DecisionsPerAccountKey) {
  ASSERT_STORE_OK(put_identity_decision(db, "/copy", "fp", kIdentityChoiceSeparate));
  // Setting the time back to 1 lets the query below tell that the second put refreshed decided_at,
  // without waiting for the clock to move.
  raw.exec("UPDATE source_identity_decisions SET decided_at = 1");
  ASSERT_STORE_OK(put_identity_decision(db, "/copy", "fp", kIdentityChoiceReplace));
  ASSERT_STORE_OK(put_identity_decision(db, "/copy", "fp2", kIdentityChoiceSeparate));
  // The same path and fingerprint keep a single row whose choice is replaced, while another
  // fingerprint gets a row of its own. The empty first field is the account when no scope is set.
  EXPECT_EQ(raw.rows("SELECT account_id, fingerprint, choice, decided_at > 1 FROM"
                     " source_identity_decisions ORDER BY fingerprint"),
            (std::vector<std::string>{"|fp|replace|1", "|fp2|separate|1"}));
  EXPECT_EQ(must(get_identity_decision(db, "/copy", "fp")), "replace");
  db.set_current_scope("00000000000000aa");
  // The account is part of the key, so a decision made without a scope is not found under one.
  EXPECT_FALSE(must(get_identity_decision(db, "/copy", "fp")));
  ASSERT_STORE_OK(put_identity_decision(db, "/copy", "fp", kIdentityChoiceSeparate));
  EXPECT_EQ(must(get_identity_decision(db, "/copy", "fp")), "separate");
  EXPECT_FALSE(put_identity_decision(db, "/copy", "fp", "maybe"));  // the table's CHECK
}

TEST_F(IdentityTest, FingerprintCandidates) {
  // This source has a blank as its stored fingerprint, so the blank lookup below would match it if
  // blanks were compared like other values.
  add_source("A", "/a", " ");
  add_source("B", "/b", "fp");
  add_source("C", "/c", "fp");
  add_source("D", "/d", "fp", "final_draft");
  raw.exec("UPDATE sources SET updated_at = 5");
  // C is now newer than B, 9 against 5, and must come first. D has the same fingerprint but
  // another platform and must be left out.
  raw.exec("UPDATE sources SET updated_at = 9 WHERE id = 'C'");
  using Matches = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(must(find_sources_by_fingerprint(db, "scrivener", "fp")), (Matches{{"C", "/c"}, {"B", "/b"}}));
  EXPECT_TRUE(must(find_sources_by_fingerprint(db, "scrivener", " ")).empty());
  // The bytes e2 80 83 are U+2003, an em space, so the blank test has to know Unicode white space
  // and not just ASCII.
  EXPECT_TRUE(must(find_sources_by_fingerprint(db, "scrivener", "\t\xe2\x80\x83")).empty());
}

TEST_F(IdentityTest, RelinkCases) {
  struct Case {
    const char* name;
    std::optional<std::string> scope;
    std::string id;
    std::optional<std::string> stored;
    bool taken;  // the identity-derived id already exists
    bool result;
    std::string final_id;
    bool warns;
  };
  const std::string s = "0123456789abcdef";
  // A path-derived id is replaced by platform and fingerprint, such as scrivener:F, with acct: and
  // the scope in front when one is set. If that id is taken, the path still moves but the id
  // stays. An id already derived from the identity takes a new path only when the stored
  // fingerprint equals the given one.
  const Case cases[] = {
      {"path-derived, no fingerprint", std::nullopt, "src-1", std::nullopt, false, true, "scrivener:F", false},
      {"path-derived under a scope", s, "acct:" + s + ":src-1", std::nullopt, false, true, "acct:" + s + ":scrivener:F",
       false},
      {"path-derived, id taken", std::nullopt, "src-1", std::nullopt, true, true, "src-1", false},
      {"path-derived, same fingerprint", std::nullopt, "src-1", "F", false, true, "scrivener:F", false},
      {"identity-derived, other fingerprint", std::nullopt, "scrivener:G", "G", false, false, "scrivener:G", false},
      {"identity-derived, same fingerprint", std::nullopt, "scrivener:F", "F", false, true, "scrivener:F", false},
      {"identity-derived, none stored", std::nullopt, "scrivener:X", std::nullopt, false, false, "scrivener:X", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.exec("DELETE FROM source_units");
    raw.exec("DELETE FROM sources");
    db.set_current_scope(c.scope);
    add_source(c.id, "/old", c.stored);
    add_unit(c.id, "u1", "h");
    if (c.taken) add_source("scrivener:F", "/elsewhere", "F");
    // Capture starts after the rows are set up, so the records checked below come from the relink.
    LogCapture log;
    EXPECT_EQ(must(relink_source_row(db, c.id, "/new", "F")), c.result);
    EXPECT_EQ(raw.one("SELECT canonical_path FROM sources WHERE id = '" + c.final_id + "'"),
              c.result ? "/new" : "/old");
    // The unit must follow its source: when src-1 becomes scrivener:F, src-1:u1 becomes
    // scrivener:F:u1.
    EXPECT_EQ(raw.one("SELECT id FROM source_units"), c.final_id + ":u1");
    // A differing fingerprint is refused without a log record; a missing one is logged, because
    // the source then has to be registered again.
    if (c.warns) {
      ASSERT_EQ(log.records.size(), 1u);
      EXPECT_EQ(log.records[0],
                (std::pair<std::string, std::string>{"quenbrix_companion::db",
                                                     "relink rejected for source scrivener:X: no stored "
                                                     "fingerprint (source must be re-registered)"}));
    } else {
      EXPECT_TRUE(log.records.empty());
    }
  }
  db.set_current_scope(std::nullopt);
  EXPECT_FALSE(must(relink_source_row(db, "missing", "/new", "F")));
}

TEST_F(IdentityTest, RecoveryCases) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<std::string> stored;
    std::optional<std::string> current;
    std::string path;
    bool result;
    bool warns;
  };
  // 64 hex characters have the shape of a SHA-256 digest. A stored value of this shape does not
  // have to match the current one for recovery.
  const std::string sha(64, 'a');
  // Stored values starting with scrivx-id: or scrivx-binder: do have to match, after outer blanks
  // are trimmed from the current one, so " scrivx-id:ABC " passes. A missing or different current
  // value is refused with a warning. A source that is already active, or a path other than the
  // stored one, is refused silently.
  const Case cases[] = {
      {"already active", "active", sha, sha, "/a", false, false},
      {"digest fingerprint, anything current", "needs_relink", sha, std::nullopt, "/a", true, false},
      {"no stored fingerprint", "needs_relink", std::nullopt, std::nullopt, "/a", true, false},
      {"scrivener identity, none current", "needs_relink", "scrivx-id:ABC", std::nullopt, "/a", false, true},
      {"scrivener identity, padded match", "needs_relink", "scrivx-id:ABC", " scrivx-id:ABC ", "/a", true, false},
      {"scrivener identity, other", "needs_relink", "scrivx-binder:1", "scrivx-binder:2", "/a", false, true},
      {"other path", "needs_relink", sha, sha, "/b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.exec("DELETE FROM sources");
    add_source("S", "/a", c.stored);
    raw.exec("UPDATE sources SET status = '" + c.status + "'");
    db.set_current_scope("00000000000000aa");  // recovery does not consult the scope
    LogCapture log;
    EXPECT_EQ(must(recover_source_row(db, "S", c.path, c.current)), c.result);
    // The scope is cleared again so the next round sets up its source under the same conditions as
    // the first.
    db.set_current_scope(std::nullopt);
    // Success turns the status to active; a refusal must leave it as the case set it.
    EXPECT_EQ(raw.one("SELECT status FROM sources"), c.result ? std::string("active") : c.status);
    EXPECT_EQ(log.records.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      // The message carries the source id but neither fingerprint.
      EXPECT_EQ(log.records[0].second, "event=source.recovery_identity_mismatch source_id=S");
    }
  }
}

}  // namespace
}  // namespace qc::store
