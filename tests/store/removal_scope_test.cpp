/*
 * Exercises source removal, account purges, and the handover of rows from no account, or from an
 * older account, to the one that signs in. Most tests fill a store while a chosen current scope is
 * set, clear that scope, call one store function, and then query the tables through raw SQL.
 * Ownership shows in two places that have to stay in step: the account_id column of the rows and
 * the acct:<scope>: prefix of the settings keys. The failure tests install a trigger that aborts a
 * statement, then check that the rows, the current scope and the transaction state are as before.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "store/account_scope.h"
#include "store/identity.h"
#include "store/removal.h"
#include "store/settings.h"
#include "store2_support.h"

namespace qc::store {
namespace {

using testing::must;
using testing::StoreFixture;

// The two scopes differ from their first digit and have the 16 lower-hex form that
// account_scope_for produces, so a LIKE pattern built from one cannot match keys of the other.
const std::string kS = "0123456789abcdef";
const std::string kT = "fedcba9876543210";

// Each call of linked leaves five settings keys, four per-source ones and one offline queue for
// the path, plus one identity decision. The counts of 4, 5 and 7 in the tests below are built from
// these.
struct RemovalTest : StoreFixture, ::testing::Test {
  // A source with a unit, an operation, a binding, a cache row and its four keys under `scope`.
  void linked(const std::optional<std::string>& scope, const std::string& id, const std::string& path) {
    // Has to come before the inserts: the source row, the scoped settings keys and the decision
    // take their owner from the current scope, while the raw statements below spell out account_id
    // themselves.
    db.set_current_scope(scope);
    add_source(id, path);
    add_unit(id, "u", "h");
    // The last two arguments extend the column list and the value list of the insert, so both
    // start with a comma and must name the same number of columns.
    add_op("op-" + id, id, id + ":u", "accepted", "key-" + id, 1, ", account_id",
           scope ? ", '" + *scope + "'" : ", NULL");
    raw.exec(
        "INSERT INTO validation_cache (id, source_unit_id, content_hash, account_id) VALUES"
        " ('c-" +
        id + "', '" + id + ":u', 'h', " + (scope ? "'" + *scope + "'" : "NULL") + ")");
    raw.exec(
        "INSERT INTO unit_project_bindings (source_id, project_id, external_id, account_id)"
        " VALUES ('" +
        id + "', 'P', 'u', " + (scope ? "'" + *scope + "'" : "NULL") + ")");
    for (const char* name : kPerSourceKeyNames) must(settings_put(db, scoped_settings_key(db, name, id), "v"));
    // The offline queue is keyed by path, not by source id. That is why the removal of a path with
    // no source can still have a queue to drop.
    must(settings_put(db, scoped_settings_key(db, kOfflineQueueName, path), "[]"));
    must(put_identity_decision(db, path, "fp", kIdentityChoiceSeparate));
    // Clearing the scope makes a later delete_source_by_path act on rows without an account,
    // whatever scope was filled last.
    db.set_current_scope(std::nullopt);
  }
  std::string count(const std::string& table) { return raw.one("SELECT count(*) FROM " + table); }
};

TEST_F(RemovalTest, RemovingASourceTakesEverythingOfItButItsDecisions) {
  linked(std::nullopt, "A", "/novel");
  linked(kS, "acct:" + kS + ":A", "/novel");  // the same path in an account survives
  // No scope is current here, so the path alone does not decide what goes: the row with the same
  // path under kS must not match.
  EXPECT_TRUE(must(delete_source_by_path(db, "/novel")));
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(raw.rows("SELECT id FROM sources"), std::vector<std::string>{"acct:" + kS + ":A"});
  // Two linked calls put two rows in each table, so a count of 1 means that one source lost its
  // rows and the other kept them.
  for (const char* table : {"source_units", "sync_operations", "unit_project_bindings", "validation_cache"}) {
    EXPECT_EQ(count(table), "1") << table;
  }
  // content_hash_algo is left out because it belongs to the store and not to a source. Any other
  // key without a prefix would be a leftover of source A.
  EXPECT_EQ(raw.rows("SELECT key FROM settings WHERE key <> 'content_hash_algo' AND key NOT LIKE 'acct:%'"),
            std::vector<std::string>{});
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key LIKE 'acct:%'"), "5");
  // Both decisions remain, also the one recorded for the removed source: a user's choice about a
  // path outlives the source row.
  EXPECT_EQ(count("source_identity_decisions"), "2");
}

TEST_F(RemovalTest, RemovingAnUnknownPathStillDropsItsOfflineQueue) {
  linked(std::nullopt, "A", "/novel");
  must(settings_put(db, "offline_queue:/gone", "[]"));
  // False reports that no source matched and is not an error; must would fail the test on an
  // error. The queue for the path is deleted all the same.
  EXPECT_FALSE(must(delete_source_by_path(db, "/gone")));
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'offline_queue:/gone'"), "0");
  // Keys ending in :A are the four per-source ones. The queue of /novel ends in its path and is
  // not counted, so 4 means that source A was left alone.
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key LIKE '%:A'"), "4");
}

// Two sources may share a path within one scope. Removal has to collect the keys of both ids,
// since stopping at the first match would strand the four keys of the other.
TEST_F(RemovalTest, EverySourceOfThePathLosesItsKeys) {
  linked(std::nullopt, "A", "/novel");
  linked(std::nullopt, "B", "/novel");
  EXPECT_TRUE(must(delete_source_by_path(db, "/novel")));
  EXPECT_EQ(count("sources"), "0");
  EXPECT_EQ(raw.rows("SELECT key FROM settings WHERE key <> 'content_hash_algo'"), std::vector<std::string>{});
}

TEST_F(RemovalTest, FailedRemovalChangesNothing) {
  linked(std::nullopt, "A", "/novel");
  raw.exec(
      "CREATE TRIGGER keep_keys BEFORE DELETE ON settings BEGIN"
      " SELECT RAISE(ABORT, 'injected failure'); END");
  // The result is kept instead of passed to must, because failure is the expected outcome. The
  // trigger's message has to reach the caller unchanged.
  auto removed = delete_source_by_path(db, "/novel");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "injected failure");
  EXPECT_FALSE(db.in_transaction());
  // The source and its operation are both still there, so deleting the rows and deleting the keys
  // must share one transaction. Split in two, a failure on the keys could leave the rows already
  // gone.
  EXPECT_EQ(count("sources"), "1");
  EXPECT_EQ(count("sync_operations"), "1");
}

TEST_F(RemovalTest, PurgeDeletesOneScopeAndCompactsTheFile) {
  linked(std::nullopt, "A", "/novel");
  linked(kT, "acct:" + kT + ":A", "/novel");
  linked(kS, "acct:" + kS + ":A", "/novel");
  // Bulk the scope up so its deletion frees many pages.
  raw.exec("BEGIN");
  // The 3000 rows carry 200 characters each, about 600 KB of hashes alone, so this scope makes up
  // most of the file. The surrounding transaction spares a commit per insert.
  for (int i = 0; i < 3000; ++i) {
    raw.exec(
        "INSERT INTO sync_operations (id, source_id, operation_type, idempotency_key,"
        " content_hash, account_id) VALUES ('bulk" +
        std::to_string(i) + "', 'acct:" + kS + ":A', 'update', 'bulk-key-" + std::to_string(i) + "', '" +
        std::string(200, 'x') + "', '" + kS + "')");
  }
  raw.exec("COMMIT");
  // This key and the next name no existing source: one is account-wide, the other refers to a
  // source that is gone. A purge that only walked the sources of the scope would miss them.
  must(settings_put(db, "acct:" + kS + ":notified_findings", "[]"));
  must(settings_put(db, "acct:" + kS + ":source_scope_accepted:gone-source", "{}"));
  must(settings_put(db, "floating_window", "1"));
  // Measured after the last insert, so that the later comparison is against the file at its
  // fullest.
  const auto size_before = std::filesystem::file_size(path());

  auto counts = must(purge_account_rows(db, kS));
  // 3001 is the one operation from linked plus the 3000 bulk rows. 7 is the five keys from linked
  // plus notified_findings and the key of gone-source.
  EXPECT_EQ(counts, (PurgeCounts{1, 1, 3001, 1, 1, 7}));
  EXPECT_FALSE(db.in_transaction());
  // SQLite normally keeps freed pages inside the file, so deleting rows alone would not shrink it.
  // Falling below half the old size needs the file to be rebuilt as well.
  EXPECT_LT(std::filesystem::file_size(path()), size_before / 2);
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key LIKE 'acct:" + kS + ":%'"), "0");
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key LIKE 'acct:" + kT + ":%'"), "5");
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'floating_window'"), "1");
  // Decisions without an account store an empty string where the other tables store NULL, hence
  // the different expectation in the next check.
  EXPECT_EQ(raw.rows("SELECT account_id FROM source_identity_decisions ORDER BY 1"),
            (std::vector<std::string>{"", kT}));
  EXPECT_EQ(raw.rows("SELECT coalesce(account_id, 'NULL') FROM sources ORDER BY 1"),
            (std::vector<std::string>{"NULL", kT}));
  // A scope that owns nothing: six zeros, and the file is still compacted.
  EXPECT_EQ(must(purge_account_rows(db, "00000000000000ff")), PurgeCounts{});
}

struct ScopeTest : StoreFixture, ::testing::Test {
  std::string account(const std::string& table) {
    return raw.one("SELECT group_concat(coalesce(account_id, 'NULL'), ',') FROM " + table);
  }
};

TEST_F(ScopeTest, ScopeIsSixteenLowerHexDigits) {
  // The digest of "" is the offset basis; the others fix the byte order and the padding.
  EXPECT_EQ(account_scope_for(""), "cbf29ce484222325");
  // One known non-empty value pins the algorithm, 64-bit FNV-1a: the byte 0x61 is xored in before
  // the multiplication, and the opposite order would give another digest. A change here would cut
  // existing rows and keys off from their account.
  EXPECT_EQ(account_scope_for("a"), "af63dc4c8601ec8c");
  // The ids cover plain ASCII, an address and multi-byte UTF-8. The width has to be fixed at 16
  // digits, 64 bits at four bits each, so short digests need leading zeros.
  for (const char* id : {"user-1", "someone@example.org", "\xc3\xa9t\xc3\xa9"}) {
    const auto scope = account_scope_for(id);
    EXPECT_EQ(scope.size(), 16u);
    EXPECT_EQ(scope.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST_F(ScopeTest, AdoptionFromNoAccount) {
  for (bool adopt : {true, false}) {
    SCOPED_TRACE(adopt);
    // Each pass gets its own store, because a call uses up the pending flag and changes the
    // owners. The fixture's own db plays no part in this test.
    StoreFixture f;
    // The flag marks an open offer to adopt rows without an account. It is missing from both
    // expected key lists below, so accepting and declining both consume it.
    must(settings_put(f.db, kLegacyAdoptionPendingKey, "true"));
    f.add_source("src-1", "/novel");
    f.add_unit("src-1", "u", "h");
    f.add_op("o1", "src-1", "src-1:u", "pending", "k1", 1);
    f.raw.exec("INSERT INTO validation_cache (id, source_unit_id, content_hash) VALUES ('c', 'src-1:u', 'h')");
    f.raw.exec("INSERT INTO unit_project_bindings (source_id, project_id, external_id) VALUES ('src-1', 'P', 'u')");
    must(put_identity_decision(f.db, "/copy", "fp", kIdentityChoiceSeparate));
    must(settings_put(f.db, "offline_queue", "[1]"));
    must(settings_put(f.db, "offline_queue:/novel", "[2]"));
    for (const char* name : kPerSourceKeyNames) must(settings_put(f.db, std::string(name) + ":src-1", "old"));
    const std::string scope = account_scope_for("user-1");
    // The account already holds a value for this key. On adoption the scoped "mine" stays and the
    // legacy "old" is dropped, not written over it.
    must(settings_put(f.db, "acct:" + scope + ":sync_bound_project:src-1", "mine"));  // wins
    // A preference of the application and not of an account: it keeps its plain key in both
    // passes.
    must(settings_put(f.db, "notifications", "1"));

    // The scope becomes current and is remembered even when adoption is declined, since the
    // sign-in itself succeeded.
    EXPECT_EQ(must(adopt_legacy_scope(f.db, "user-1", std::nullopt, adopt)), scope);
    EXPECT_EQ(f.db.current_scope(), scope);
    EXPECT_FALSE(f.db.in_transaction());
    const std::string expected = adopt ? scope : "NULL";
    for (const char* table :
         {"sources", "source_units", "sync_operations", "validation_cache", "unit_project_bindings"}) {
      EXPECT_EQ(f.raw.one(std::string("SELECT group_concat(coalesce(account_id, 'NULL')) FROM ") + table), expected)
          << table;
    }
    // A declined decision keeps the empty string, its form of having no account, where the tables
    // above show NULL.
    EXPECT_EQ(f.raw.one("SELECT account_id FROM source_identity_decisions"), adopt ? scope : "");
    std::vector<std::string> keys =
        f.raw.rows("SELECT key || '=' || value_json FROM settings WHERE key <> 'content_hash_algo' ORDER BY key");
    const std::string p = "acct:" + scope + ":";
    if (adopt) {
      EXPECT_EQ(keys, (std::vector<std::string>{
                          p + "global_pause:src-1=old", p + "offline_queue=[1]", p + "offline_queue:/novel=[2]",
                          p + "source_scope_accepted:src-1=old", p + "source_scope_pending:src-1=old",
                          p + "sync_bound_project:src-1=mine", "last_account_scope=" + scope, "notifications=1"}));
    } else {
      // After a decline, both values of sync_bound_project:src-1 exist side by side, one with the
      // account prefix and one without.
      EXPECT_EQ(keys, (std::vector<std::string>{p + "sync_bound_project:src-1=mine", "global_pause:src-1=old",
                                                "last_account_scope=" + scope, "notifications=1", "offline_queue=[1]",
                                                "offline_queue:/novel=[2]", "source_scope_accepted:src-1=old",
                                                "source_scope_pending:src-1=old", "sync_bound_project:src-1=old"}));
      // The offer was for one sign-in: adopting later no longer adopts.
      EXPECT_EQ(must(adopt_legacy_scope(f.db, "user-2", std::nullopt, true)), account_scope_for("user-2"));
      EXPECT_EQ(f.raw.one("SELECT coalesce(account_id, 'NULL') FROM sources"), "NULL");
    }
  }
}

// The two sources differ in id and path but share the fingerprint fp, which makes them twins. The
// old one must dissolve into the new one, with its child rows and keys pointed at the surviving
// id.
TEST_F(ScopeTest, AdoptionFromAnOlderAccountMergesTheTwin) {
  const std::string old_scope = account_scope_for("old-user");
  const std::string new_scope = account_scope_for("new-user");
  const std::string old_id = "acct:" + old_scope + ":scrivener:fp";
  const std::string twin = "acct:" + new_scope + ":scrivener:fp";
  const std::string lone = "acct:" + old_scope + ":src-lone";
  db.set_current_scope(old_scope);
  add_source(old_id, "/old-path", "fp");
  // The twin gets a display name of its own further down, but no project and no settings. The
  // merged row should therefore read New name, P-old and {}: own values stay and gaps are filled.
  raw.exec(
      "UPDATE sources SET display_name = 'Old name', quenbrix_project_id = 'P-old',"
      " settings_json = '{}' WHERE id = '" +
      old_id + "'");
  // The twin has this unit too, with a title but no hash or document. The merge keeps New title
  // and takes h-old and doc-old from here.
  add_unit(old_id, "shared", "h-old", "Old title", "doc-old", "3");
  add_unit(old_id, "only-old", "h2", "Only old");
  add_op("o-shared", old_id, old_id + ":shared", "pending", "k-shared", 1, ", account_id", ", '" + old_scope + "'");
  add_op("o-only", old_id, old_id + ":only-old", "pending", "k-only", 2, ", account_id", ", '" + old_scope + "'");
  raw.exec(
      "INSERT INTO validation_cache (id, source_unit_id, content_hash, account_id) VALUES"
      " ('c1', '" +
      old_id + ":only-old', 'h', '" + old_scope + "'), ('c2', '" + old_id + ":shared', 'h', '" + old_scope + "')");
  // The twin is already bound to P1, so moving that row would duplicate it and just one may
  // remain. P2 has no counterpart and moves over.
  raw.exec(
      "INSERT INTO unit_project_bindings (source_id, project_id, external_id, account_id) VALUES"
      " ('" +
      old_id + "', 'P1', 'shared', '" + old_scope + "'), ('" + old_id + "', 'P2', 'shared', '" + old_scope + "')");
  // Of these four keys, the twin's account already has sync_bound_project and offline_queue, whose
  // old values must be dropped. The other two move, and the source id at the end of the first is
  // rewritten to the twin's id.
  must(settings_put(db, "acct:" + old_scope + ":source_scope_accepted:" + old_id, "old-accepted"));
  must(settings_put(db, "acct:" + old_scope + ":sync_bound_project:" + old_id, "old-bound"));
  must(settings_put(db, "acct:" + old_scope + ":notified_findings", "[old]"));
  must(settings_put(db, "acct:" + old_scope + ":offline_queue", "[old]"));
  // For /copy the new account has chosen separate, which beats this older replace. /copy2 is known
  // to the old account alone and is carried over.
  must(put_identity_decision(db, "/copy", "fp", kIdentityChoiceReplace));
  must(put_identity_decision(db, "/copy2", "fp", kIdentityChoiceSeparate));
  add_source(lone, "/lone");  // no twin: moves as it is
  add_unit(lone, "x", "h");

  db.set_current_scope(new_scope);
  add_source(twin, "/new-path", "fp");
  raw.exec("UPDATE sources SET display_name = 'New name' WHERE id = '" + twin + "'");
  add_unit(twin, "shared", std::nullopt, "New title");
  raw.exec(
      "INSERT INTO unit_project_bindings (source_id, project_id, external_id, account_id) VALUES"
      " ('" +
      twin + "', 'P1', 'shared', '" + new_scope + "')");
  must(settings_put(db, "acct:" + new_scope + ":sync_bound_project:" + twin, "new-bound"));
  must(settings_put(db, "acct:" + new_scope + ":offline_queue", "[new]"));
  must(put_identity_decision(db, "/copy", "fp", kIdentityChoiceSeparate));
  db.set_current_scope(std::nullopt);

  // The last argument is false, yet everything moves: that flag answers the offer for rows without
  // an account, while naming a previous user starts the move between accounts.
  EXPECT_EQ(must(adopt_legacy_scope(db, "new-user", std::string("old-user"), false)), new_scope);

  // The lone source changes account_id but keeps the old scope inside its id. An id is therefore
  // no proof of the owner; account_id is.
  EXPECT_EQ(raw.rows("SELECT id, canonical_path, display_name, quenbrix_project_id, settings_json,"
                     " account_id FROM sources ORDER BY id"),
            (std::vector<std::string>{twin + "|/new-path|New name|P-old|{}|" + new_scope,
                                      "acct:" + old_scope + ":src-lone|/lone|NULL|NULL|NULL|" + new_scope}));
  // The shared unit merged (the twin's own values win), the other moved under a twin unit id.
  EXPECT_EQ(raw.rows("SELECT id, source_id, title, content_hash, quenbrix_document_id, account_id"
                     " FROM source_units WHERE source_id = '" +
                     twin + "' ORDER BY id"),
            (std::vector<std::string>{twin + ":only-old|" + twin + "|Only old|h2|NULL|" + new_scope,
                                      twin + ":shared|" + twin + "|New title|h-old|doc-old|" + new_scope}));
  // Both operations must follow their units to the new ids, or pending work would refer to a
  // source that no longer exists.
  EXPECT_EQ(raw.rows("SELECT id, source_id, source_unit_id, account_id FROM sync_operations ORDER BY id"),
            (std::vector<std::string>{"o-only|" + twin + "|" + twin + ":only-old|" + new_scope,
                                      "o-shared|" + twin + "|" + twin + ":shared|" + new_scope}));
  EXPECT_EQ(raw.rows("SELECT id, source_unit_id FROM validation_cache ORDER BY id"),
            (std::vector<std::string>{"c1|" + twin + ":only-old", "c2|" + twin + ":shared"}));
  EXPECT_EQ(raw.rows("SELECT source_id, project_id, account_id FROM unit_project_bindings ORDER BY 2"),
            (std::vector<std::string>{twin + "|P1|" + new_scope, twin + "|P2|" + new_scope}));
  EXPECT_EQ(raw.rows("SELECT account_id, canonical_path, choice FROM source_identity_decisions ORDER BY 2"),
            (std::vector<std::string>{new_scope + "|/copy|separate", new_scope + "|/copy2|separate"}));
  const std::string n = "acct:" + new_scope + ":";
  // The pattern matches keys of either scope, so this exact list also shows that none with the old
  // prefix is left behind.
  EXPECT_EQ(raw.rows("SELECT key || '=' || value_json FROM settings WHERE key LIKE 'acct:%' ORDER BY key"),
            (std::vector<std::string>{n + "notified_findings=[old]", n + "offline_queue=[new]",
                                      n + "source_scope_accepted:" + twin + "=old-accepted",
                                      n + "sync_bound_project:" + twin + "=new-bound"}));
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'last_account_scope'"), new_scope);
  EXPECT_EQ(raw.one("PRAGMA foreign_key_check"), "<none>");
}

TEST_F(ScopeTest, TwoTwinsMeanNoMergeAndTheSameAccountSkipsTheMove) {
  const std::string old_scope = account_scope_for("old-user");
  const std::string new_scope = account_scope_for("new-user");
  db.set_current_scope(old_scope);
  add_source("acct:" + old_scope + ":scrivener:fp", "/a", "fp");
  must(settings_put(db, scoped_settings_key(db, "global_pause", "acct:" + old_scope + ":scrivener:fp"), "1"));
  db.set_current_scope(new_scope);
  // Two candidates share the fingerprint, and nothing tells which one the old source belongs to.
  // The move then leaves all three as separate rows.
  add_source("n1", "/b", "fp");
  add_source("n2", "/c", "fp");
  db.set_current_scope(std::nullopt);
  // Same account id: nothing moves.
  ASSERT_STORE_OK(adopt_legacy_scope(db, "old-user", std::string("old-user"), false));
  EXPECT_EQ(raw.one("SELECT account_id FROM sources WHERE id LIKE 'acct:%'"), old_scope);
  ASSERT_STORE_OK(adopt_legacy_scope(db, "new-user", std::string("old-user"), false));
  EXPECT_EQ(raw.rows("SELECT id, account_id FROM sources ORDER BY id"),
            (std::vector<std::string>{"acct:" + old_scope + ":scrivener:fp|" + new_scope, "n1|" + new_scope,
                                      "n2|" + new_scope}));
  // The prefix changes to the new scope, but the embedded source id keeps the old one, because
  // without a merge the source kept its id.
  EXPECT_EQ(raw.rows("SELECT key FROM settings WHERE key LIKE 'acct:%'"),
            std::vector<std::string>{"acct:" + new_scope + ":global_pause:acct:" + old_scope + ":scrivener:fp"});
}

TEST_F(ScopeTest, FailedAdoptionLeavesEverythingAsItWas) {
  must(settings_put(db, kLegacyAdoptionPendingKey, "true"));
  add_source("src-1", "/novel");
  db.set_current_scope(kT);
  raw.exec(
      "CREATE TRIGGER full_disk BEFORE UPDATE ON sources BEGIN"
      " SELECT RAISE(ABORT, 'database or disk is full'); END");
  // The trigger fires on the first update of a source, in the middle of the adoption, after the
  // offer was found open.
  auto adopted = adopt_legacy_scope(db, "user-1", std::nullopt, true);
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().text(), "database or disk is full");
  // The scope in memory is not covered by a database rollback. It must change only once the
  // adoption has succeeded, or later writes would go to an account that owns nothing yet.
  EXPECT_EQ(db.current_scope(), kT);
  EXPECT_FALSE(db.in_transaction());
  // The offer stays open, so the same sign-in can be tried again with the same choice.
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'legacy_adoption_pending'"), "true");
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'last_account_scope'"), "0");
  EXPECT_EQ(raw.one("SELECT coalesce(account_id, 'NULL') FROM sources"), "NULL");
}

TEST_F(ScopeTest, RememberedScopeAndTaint) {
  db.set_current_scope(kT);
  // With nothing remembered the call returns false and also clears the current scope; kT, set just
  // before, must not linger.
  EXPECT_FALSE(must(get_last_account_scope(db)));
  EXPECT_FALSE(db.current_scope());
  must(settings_put(db, kLastAccountScopeKey, kS));
  EXPECT_TRUE(must(get_last_account_scope(db)));
  EXPECT_EQ(db.current_scope(), kS);
  // Tainting does three things together: it sets the marker, forgets the remembered scope and
  // clears the current one.
  ASSERT_STORE_OK(taint_credential_scope(db));
  EXPECT_FALSE(db.current_scope());
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'credential_tainted'"), "1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM settings WHERE key = 'last_account_scope'"), "0");
  // A taint that cannot be written keeps the remembered scope and the current one.
  must(settings_put(db, kLastAccountScopeKey, kS));
  db.set_current_scope(kS);
  // Forgetting the remembered scope needs a delete from settings, which this trigger refuses.
  raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto tainted = taint_credential_scope(db);
  ASSERT_FALSE(tainted);
  EXPECT_EQ(db.current_scope(), kS);
  // This 1 was written by the first, successful taint. The lines around it show what the failed
  // call left alone.
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'credential_tainted'"), "1");
  EXPECT_EQ(raw.one("SELECT value_json FROM settings WHERE key = 'last_account_scope'"), kS);
}

}  // namespace
}  // namespace qc::store
