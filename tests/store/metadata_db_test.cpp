/*
 * Checks the SQLite layer of the store from two sides: calls go through the store's own
 * connection, and a raw connection to the same file shows what really reached it. The tests run
 * from error texts and the opening of a file through prepared statements, their cache and column
 * reads to transactions, savepoints and the account scope. Each test that needs a database makes
 * its own temporary folder, so no rows carry over between tests. A second connection does not see
 * uncommitted changes, so a count read through it proves a commit or a rollback, not just a
 * pending state.
 */
#include "store/metadata_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "store_test_support.h"

namespace qc::store {
namespace {

using testing::open_fresh;
using testing::RawDb;
using testing::TempFolder;

TEST(StoreError, TextForms) {
  struct Case {
    StoreError error;
    const char* text;
    const char* kind;
  };
  // The conversion case takes index, name and type in that order, but the text puts the type
  // first. An invalid value is worded as a parameter name error even when the text is about
  // settings.
  const Case cases[] = {
      {StoreError::sqlite(SQLITE_NOTADB, "file is not a database"), "file is not a database", "SqliteFailure"},
      {StoreError::no_row(), "Query returned no rows", "QueryReturnedNoRows"},
      {StoreError::invalid_value("source settings exceed limits"),
       "Invalid parameter name: source settings exceed limits", "InvalidParameterName"},
      {StoreError::conversion(5, "order_index", "Text"), "Invalid column type Text at index: 5, name: order_index",
       "InvalidColumnType"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.kind_word(), c.kind);
  }
  // The description names the code but never carries SQLite's message, which can quote values.
  const auto described = StoreError::sqlite(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: x.y");
  // The code word comes from the primary code and the number from the extended one:
  // SQLITE_CONSTRAINT is 19 and the UNIQUE variant is 19 | (8 << 8) = 2067.
  EXPECT_EQ(described.debug_description(), "SqliteFailure { code: ConstraintViolation, extended_code: 2067 }");
}

TEST(MetadataDbOpen, FailuresOfTheFileAreStoreErrors) {
  TempFolder folder;
  { std::ofstream(folder.file("not-a-db")) << "this is not a database file, only some text that is long enough\n"; }
  struct Case {
    std::string path;
    const char* text;
    int code;
  };
  // The first path opens as a file and fails once SQLite reads its header. The second has no
  // parent folder and the third is itself a folder, so neither can be opened as a database at all.
  const Case cases[] = {
      {folder.file("not-a-db"), "file is not a database", SQLITE_NOTADB},
      {folder.file("missing-folder/companion.sqlite3"), "unable to open database file", SQLITE_CANTOPEN},
      {folder.path().string(), "unable to open database file", SQLITE_CANTOPEN},
  };
  for (const auto& c : cases) {
    auto db = migrate_schema(c.path);
    ASSERT_FALSE(db) << c.path;
    EXPECT_EQ(db.error().kind(), StoreErrorKind::Sqlite);
    EXPECT_EQ(db.error().text(), c.text) << c.path;
    // The mask drops the extended part of the code, which depends on how the open failed. For a
    // folder SQLite may give 14 | (2 << 8) = 526, and 526 & 0xff = 14, which is SQLITE_CANTOPEN.
    EXPECT_EQ(db.error().sqlite_code() & 0xff, c.code) << c.path;
    EXPECT_EQ(db.error().kind_word(), "SqliteFailure");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing-folder"));
}

// A VFS that forwards everything to the default one but refuses to open any file, as the
// operating system does for a folder the user may not write to. The tests run as root, where a
// chmod would not stop anything.
int refuse_open(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*) { return SQLITE_CANTOPEN; }

// Builds and registers the VFS on the first call; later calls return the same object. Both locals
// are static because SQLite keeps the pointer after registration, so the struct must outlive every
// use. The second argument 0 to sqlite3_vfs_register leaves the default VFS in place, so the other
// tests still open files normally.
sqlite3_vfs* refusing_vfs() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs copy = *sqlite3_vfs_find(nullptr);
    copy.zName = "qc-refusing";
    copy.xOpen = refuse_open;
    return copy;
  }();
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  EXPECT_TRUE(registered);
  return &vfs;
}

TEST(MetadataDbOpen, RefusedAccessFailsWithoutCreatingAnything) {
  // Registration has to come before the open: SQLite looks the name up among registered VFSes, and
  // an unknown name would fail with a different message from the one expected below.
  refusing_vfs();
  TempFolder folder;
  const auto path = folder.file("companion.sqlite3");
  auto db = migrate_schema("file:" + path + "?vfs=qc-refusing");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MetadataDbOpen, CurrentOrLaterVersionRunsNoLadderStatement) {
  // The file is built by hand with nothing but a settings table, so a ladder statement that
  // created a table, moved user_version or rewrote the value would show up in the three checks
  // below.
  for (int version : {12, 13, 40}) {
    TempFolder folder;
    const auto path = folder.file("companion.sqlite3");
    {
      // The inner scope ends this connection before the store opens the same file.
      RawDb raw(path);
      raw.exec(
          "CREATE TABLE settings (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);"
          "INSERT INTO settings VALUES ('content_hash_algo', 'old');"
          "PRAGMA user_version = " +
          std::to_string(version) + ";");
    }
    auto db = migrate_schema(path);
    ASSERT_TRUE(db) << db.error().text();
    RawDb raw(path);
    EXPECT_EQ(raw.one("PRAGMA user_version"), std::to_string(version));
    // The filter hides the index that SQLite makes by itself for the TEXT primary key, which is
    // listed in sqlite_master under a name starting with sqlite_.
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"),
              std::vector<std::string>{"settings"});
    EXPECT_EQ(raw.one("SELECT value_json FROM settings"), "old");
  }
}

TEST(MetadataDbConnection, SettingsAreThoseOfTheStore) {
  TempFolder folder;
  auto db = open_fresh(folder);
  RawDb check(db.path());
  auto fk = db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk);
  // foreign_keys is a setting of one connection and is not stored in the file, so it has to be
  // asked through db. The raw connection would only report its own value.
  EXPECT_EQ(fk->query_optional_int()->value_or(-1), 1);
  // SQLite answers 0 for a writable database, 1 for a read-only one and -1 for an unknown name, so
  // 0 also confirms that "main" exists.
  EXPECT_EQ(sqlite3_db_readonly(db.connection(), "main"), 0);
}

TEST(StatementCache, KeepsAtMostSixteenAndHandsOutDistinctStatementsWhileInUse) {
  TempFolder folder;
  auto db = open_fresh(folder);
  const auto baseline = db.cached_statement_count();
  // Each statement goes out of scope before the next is prepared, so 40 different texts are handed
  // back one by one. The count must stop at the capacity instead of growing by 40.
  for (int i = 0; i < 40; ++i) {
    auto stmt = db.prepare("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(db.cached_statement_count(), kStatementCacheCapacity);
  EXPECT_GE(kStatementCacheCapacity, baseline);

  // A statement read in a loop while the same SQL runs inside the loop body.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  const char* sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  auto outer = db.prepare(sql);
  ASSERT_TRUE(outer);
  outer->bind_int(1, 1);
  std::vector<std::int64_t> seen;
  for (;;) {
    auto row = outer->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    // outer is still in the middle of its rows, so the same SQL must yield a different
    // sqlite3_stmt here. Sharing one would rebind and restart the loop's cursor. With ?1 = 1 outer
    // walks 1, 2, 3, while inner with ?1 = 3 finds 3 each time.
    auto inner = db.prepare(sql);
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->raw(), outer->raw());
    inner->bind_int(1, 3);
    EXPECT_EQ(inner->query_optional_int()->value_or(0), 3);
    seen.push_back(*outer->integer(0));
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));

  // A statement handed back is reset and unbound: the next user sees a fresh one.
  const char* count_sql = "SELECT count(*) FROM t WHERE v = ?1";
  {
    auto s = db.prepare(count_sql);
    s->bind_int(1, 2);
    EXPECT_EQ(s->query_optional_int()->value_or(-1), 1);
  }
  auto again = db.prepare(count_sql);
  // A comparison with NULL is not true for any row, so the count is 0. Had the earlier binding of
  // 2 survived, it would be 1.
  EXPECT_EQ(again->query_optional_int()->value_or(-1), 0);  // ?1 is NULL again
}

TEST(Statement, BindFailuresAndMultipleStatementsAreReported) {
  TempFolder folder;
  auto db = open_fresh(folder);
  auto stmt = db.prepare("SELECT ?1");
  ASSERT_TRUE(stmt);
  // The statement has one parameter, so index 2 is out of range. The caller gets no result to
  // check at the bind itself; the failure has to surface at the next step.
  stmt->bind_int(2, 1);
  auto stepped = stmt->step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().text(), "column index out of range");

  // SQLite compiles just the first statement of a text and hands back the rest. Reporting an error
  // keeps SELECT 2 from being dropped without notice.
  auto two = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "near \"SELEC\": syntax error");
}

TEST(Statement, ColumnReadsFollowTheReadingRules) {
  TempFolder folder;
  auto db = open_fresh(folder);
  // One row holds each SQLite storage class, plus a text column whose single byte ff is not valid
  // UTF-8 and a 0 for the false case.
  auto stmt = db.prepare("SELECT 'text', NULL, 7, 2.5, x'00ff', CAST(x'ff' AS TEXT) AS bad, 0");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "text");
  EXPECT_EQ(*stmt->optional_text(1), std::nullopt);
  EXPECT_EQ(*stmt->integer(2), 7);
  EXPECT_EQ(*stmt->optional_integer(1), std::nullopt);
  EXPECT_EQ(*stmt->boolean(2), true);
  EXPECT_EQ(*stmt->boolean(6), false);

  struct Failure {
    StoreError error;
    const char* text;
  };
  // SQLite itself would convert, turning 7 into '7' or 2.5 into 2, but these reads refuse a
  // mismatched type. Columns without an alias are named after their expression, hence "name: 7"
  // and "name: x'00ff'".
  const Failure failures[] = {
      {stmt->text(1).error(), "Invalid column type Null at index: 1, name: NULL"},
      {stmt->text(2).error(), "Invalid column type Integer at index: 2, name: 7"},
      {stmt->integer(3).error(), "Invalid column type Real at index: 3, name: 2.5"},
      {stmt->optional_text(4).error(), "Invalid column type Blob at index: 4, name: x'00ff'"},
      {stmt->integer(0).error(), "Invalid column type Text at index: 0, name: 'text'"},
      {stmt->boolean(1).error(), "Invalid column type Null at index: 1, name: NULL"},
      {stmt->text(5).error(), "Invalid UTF-8 text at index: 5, name: bad"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(f.error.kind(), StoreErrorKind::Conversion);
    EXPECT_EQ(f.error.text(), f.text);
  }
}

TEST(Transactions, CommitRollbackAndTheFirstFailure) {
  TempFolder folder;
  auto db = open_fresh(folder);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER UNIQUE);"));
  RawDb raw(db.path());

  // Clearing the table first makes each kind start alike, so the first insert of 1 succeeds and
  // the second breaks the UNIQUE rule.
  for (auto kind : {TransactionKind::Plain, TransactionKind::Immediate, TransactionKind::Deferred}) {
    ASSERT_TRUE(db.execute("DELETE FROM t"));
    // A failing body rolls back everything it did and returns its own error.
    auto failed = with_transaction(db, kind, [&]() -> StoreStatus {
      if (auto a = db.execute("INSERT INTO t VALUES (1)"); !a) return std::move(a).error();
      if (auto b = db.execute("INSERT INTO t VALUES (1)"); !b) return std::move(b).error();
      return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "UNIQUE constraint failed: t.v");
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(raw.one("SELECT count(*) FROM t"), "0");

    // The body's own value comes back after the commit: execute yields the number of rows changed,
    // here 1.
    auto done = with_transaction(db, kind,
                                 [&]() -> StoreResult<std::int64_t> { return db.execute("INSERT INTO t VALUES (2)"); });
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, 1);
    EXPECT_EQ(raw.one("SELECT count(*) FROM t"), "1");
  }

  // A transaction left without commit rolls back.
  {
    auto tx = Transaction::begin(db, TransactionKind::Plain);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (3)"));
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(raw.one("SELECT count(*) FROM t WHERE v = 3"), "0");

  // Operations that open their own transaction must be called with none open.
  auto outer = Transaction::begin(db, TransactionKind::Plain);
  ASSERT_TRUE(outer);
  // The refused begin must leave the outer transaction usable, which the commit after it confirms.
  auto nested = Transaction::begin(db, TransactionKind::Immediate);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "cannot start a transaction within a transaction");
  ASSERT_TRUE(commit_transaction(db, std::move(*outer)));
}

TEST(Transactions, SavepointsNestAndCloseCleanly) {
  TempFolder folder;
  auto db = open_fresh(folder);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER);"));
  RawDb raw(db.path());

  auto tx = Transaction::begin(db, TransactionKind::Deferred);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  {
    auto sp = Savepoint::open(db, "rename_unit");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(sp->rollback());
  }
  {
    auto sp = Savepoint::open(db, "bind_unit");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(sp->release());
  }
  {
    auto sp = Savepoint::open(db, "dropped");
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (4)"));
  }  // neither released nor rolled back: rolled back
  EXPECT_TRUE(db.in_transaction());
  ASSERT_TRUE(tx->commit());
  // Row 1 was written before the savepoints and 3 in the released one. Rows 2 and 4 were undone
  // without ending the transaction around them.
  EXPECT_EQ(raw.rows("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"1", "3"}));

  // Outermost, a rolled-back savepoint leaves no transaction behind.
  {
    // Outside a transaction, opening a savepoint starts one in SQLite, and ROLLBACK TO alone
    // leaves it open. The rollback therefore has to release the savepoint as well.
    auto sp = Savepoint::open(db, "alone");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (5)"));
    ASSERT_TRUE(sp->rollback());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(raw.one("SELECT count(*) FROM t WHERE v = 5"), "0");

  // A savepoint name cannot be a bound parameter and has to be part of the SQL text, so a name
  // that is not a plain identifier is refused before anything is opened.
  for (const char* bad : {"", "1abc", "a b", "x; DROP TABLE t", "sp\""}) {
    auto sp = Savepoint::open(db, bad);
    ASSERT_FALSE(sp) << bad;
    EXPECT_EQ(sp.error().text(), "Invalid parameter name: savepoint name");
  }
}

TEST(ScopeBinding, IsComparisonSeparatesNoAccountFromEachAccount) {
  TempFolder folder;
  auto db = open_fresh(folder);
  ASSERT_TRUE(db.execute_batch(R"sql(
    INSERT INTO sources (id, platform, canonical_path, account_id) VALUES
      ('a', 'scrivener', '/a', NULL), ('b', 'scrivener', '/b', '00000000000000aa'),
      ('c', 'final_draft', '/c', '00000000000000bb');
  )sql"));
  // The scope is read and bound anew on each call, so a change of scope takes effect even when the
  // prepared statement is reused. IS matches NULL with NULL, where = would find no rows without an
  // account.
  auto ids = [&]() {
    auto stmt = db.prepare("SELECT id FROM sources WHERE account_id IS ?1 ORDER BY id");
    stmt->bind_scope(1, current_scope(db));
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->text(0));
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
  db.set_current_scope("00000000000000aa");
  EXPECT_EQ(ids(), std::vector<std::string>{"b"});
  db.set_current_scope(std::nullopt);
  EXPECT_EQ(ids(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace qc::store
