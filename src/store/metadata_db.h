#pragma once
// The metadata store handle: one SQLite connection to "companion.sqlite3" and the current account
// scope. Every store operation is a function over a MetadataDb that the caller holds under the
// application state's mutex, so nothing here locks: one thread at a time uses a handle.
//
// Statements are prepared only through the handle's 16-entry statement cache. SQL text comes only
// from fixed strings in this library (table names from fixed lists); every value is bound.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/expected.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qc::store {

inline constexpr int kSchemaVersion = 12;
inline constexpr std::size_t kStatementCacheCapacity = 16;
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr const char* kDatabaseFileName = "companion.sqlite3";

// ---------------------------------------------------------------------------------------------
// Store error

enum class StoreErrorKind {
  Sqlite,        // a SQLite failure: result code and SQLite's message
  NoRow,         // a statement that had to return one row returned none
  InvalidValue,  // refused by the store's own checks before any statement ran
  Conversion,    // a column value of the wrong storage class (or text that is not UTF-8)
};

class StoreError {
 public:
  static StoreError sqlite(int extended_code, std::string message);
  static StoreError no_row();
  static StoreError invalid_value(std::string fixed_text);
  // `storage_class` is one of "Null", "Integer", "Real", "Text", "Blob".
  static StoreError conversion(int column, std::string column_name, std::string storage_class,
                               bool invalid_utf8 = false);

  StoreErrorKind kind() const { return kind_; }
  // SQLite's extended result code for a SQLite failure, 0 otherwise.
  int sqlite_code() const { return code_; }
  // SQLite's message, the invalid value's fixed text, or the column name of a conversion failure.
  const std::string& detail() const { return detail_; }
  int column() const { return column_; }
  const std::string& storage_class() const { return storage_class_; }

  // The text form commands pass on: SQLite's message; "Query returned no rows";
  // "Invalid parameter name: " and the fixed text; a conversion text naming position, column and
  // storage class.
  std::string text() const;
  // One-line structured description whose leading word is the variant's name
  // (SqliteFailure, QueryReturnedNoRows, InvalidParameterName, InvalidColumnType, InvalidUtf8Text)
  // and which never holds a path or a stored value.
  std::string debug_description() const;
  // The log-safe kind word: the description's leading word.
  std::string kind_word() const;

  bool operator==(const StoreError&) const = default;

 private:
  StoreErrorKind kind_ = StoreErrorKind::Sqlite;
  int code_ = 0;
  std::string detail_;
  int column_ = -1;
  std::string storage_class_;
  bool invalid_utf8_ = false;
};

using qc::Expected;

template <class T>
using StoreResult = Expected<T, StoreError>;
using StoreStatus = StoreResult<void>;

// ---------------------------------------------------------------------------------------------
// Statements

class MetadataDb;
namespace detail {
struct Connection;
}

// A prepared statement taken out of the handle's cache while it is alive; on destruction it is
// reset, its bindings cleared and handed back to the cache. It must not outlive its MetadataDb.
//
// Binding never fails on the spot: the first failing bind is remembered and returned by the next
// step() or run(), so a statement can be bound in one go and checked once.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are positional, from 1.
  Statement& bind_text(int index, std::string_view text);
  Statement& bind_int(int index, std::int64_t value);
  Statement& bind_null(int index);
  Statement& bind_optional_text(int index, const std::optional<std::string>& text);
  Statement& bind_optional_int(int index, std::optional<std::int64_t> value);
  // The current account scope of account-scoped statements: NULL when none is set, compared
  // with `account_id IS ?n`.
  Statement& bind_scope(int index, const std::optional<std::string>& scope) { return bind_optional_text(index, scope); }

  // One step: true when a row is ready, false when the statement is done.
  StoreResult<bool> step();
  // Steps to the end and answers the number of rows the statement changed.
  StoreResult<std::int64_t> run();

  // Column reads of the current row by the store's reading rules; `column` from 0.
  StoreResult<std::string> text(int column) const;                          // TEXT, valid UTF-8
  StoreResult<std::optional<std::string>> optional_text(int column) const;  // NULL = absent
  StoreResult<std::int64_t> integer(int column) const;                      // INTEGER only
  StoreResult<std::optional<std::int64_t>> optional_integer(int column) const;
  StoreResult<bool> boolean(int column) const;  // INTEGER, non-zero = true

  // The one-row reads: absent when there is no row; the first column of the first row.
  StoreResult<std::optional<std::string>> query_optional_text();
  StoreResult<std::optional<std::int64_t>> query_optional_int();

  int column_count() const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class MetadataDb;
  Statement(detail::Connection& owner, std::string sql, sqlite3_stmt* stmt);
  StoreError column_type_error(int column, int type, bool invalid_utf8) const;
  void note_bind(int rc);

  detail::Connection* owner_;
  std::string sql_;
  sqlite3_stmt* stmt_;
  std::optional<StoreError> bind_error_;
};

// ---------------------------------------------------------------------------------------------
// Facts kept between operations

// Where the file's rows stand as this connection sees them. Two equal marks, both read outside a
// transaction, mean that no row changed in between: not through this connection (the changes
// its writers discounted aside) and not through any other, in this process or another (each of
// their commits moves `data_version`).
struct ContentMark {
  std::int64_t own_changes = 0;
  std::int64_t data_version = 0;
  bool operator==(const ContentMark&) const = default;
};

// What the operations run for every upload of a sync learnt of the rows, so that the next call
// need not read the whole source or the whole cache again; each fact holds while the mark it was
// read at is the current one. A writer may discount its changes (MetadataDb::discount_changes)
// only when none of these facts depends on what it changed.
struct KeptFacts {
  // The source id `path` resolves to in `scope` whatever its file holds now: that of the path's
  // newest source when that id is not made from the path and its stored identity is no project
  // identifier (the sync's identity resolution keeps it).
  struct PathSource {
    std::string path;
    std::optional<std::string> scope;
    std::string source_id;
    ContentMark mark;
  };
  std::optional<PathSource> path_source;
  // Whether every live unit of `plain_ids_source` has the id made of the source id, ":" and its
  // external id (so that no two live units share an external id).
  std::optional<std::string> plain_ids_source;
  bool plain_ids = false;
  ContentMark plain_ids_mark;
  // Whether no validation row of `settled_cache_scope` (none: the rows of no account) is left
  // that a stale mark would change: each is stale already or has no canon version.
  bool settled_cache = false;
  std::optional<std::string> settled_cache_scope;
  ContentMark settled_cache_mark;
};

// ---------------------------------------------------------------------------------------------
// The handle

class MetadataDb {
 public:
  // Opens (creating when missing) with the fixed connection settings: read-write, create, URI
  // file names, no connection mutex, busy timeout 5000 ms, then "PRAGMA foreign_keys = ON;".
  // Runs no upgrade; migrate_schema is the entry the program uses.
  static StoreResult<MetadataDb> open(const std::string& path);

  MetadataDb(MetadataDb&& other) noexcept;
  MetadataDb& operator=(MetadataDb&& other) noexcept;
  MetadataDb(const MetadataDb&) = delete;
  MetadataDb& operator=(const MetadataDb&) = delete;
  ~MetadataDb();

  // Prepares one statement through the cache (a cached one is reused when free).
  StoreResult<Statement> prepare(std::string_view sql);
  // Prepares, runs to the end, answers the rows changed. For statements without parameters.
  StoreResult<std::int64_t> execute(std::string_view sql);
  // Runs several fixed statements one after another, each committing on its own unless a
  // transaction is open; the first failure ends the batch (earlier statements stay applied).
  StoreStatus execute_batch(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  StoreResult<std::int64_t> user_version();

  // The current account scope (16 lower-case hex digits when set). Only the scope operations of
  // the account module change it; every account-scoped operation copies it once at its start.
  const std::optional<std::string>& current_scope() const { return scope_; }
  void set_current_scope(std::optional<std::string> scope) { scope_ = std::move(scope); }

  sqlite3* connection() const;
  std::size_t cached_statement_count() const;
  const std::string& path() const;

  // The store error of the connection's last failure with this result code.
  StoreError last_error(int rc) const;

  // The current mark; none while a transaction is open, whose changes may yet be rolled back.
  StoreResult<std::optional<ContentMark>> content_mark();
  // Leaves the last `rows` changes of this connection out of its marks: the writer declares that
  // no kept fact depends on them.
  void discount_changes(std::int64_t rows) { discounted_ += rows; }
  KeptFacts& kept_facts() { return facts_; }

 private:
  explicit MetadataDb(std::unique_ptr<detail::Connection> connection);

  std::unique_ptr<detail::Connection> conn_;
  std::optional<std::string> scope_;
  std::int64_t discounted_ = 0;
  KeptFacts facts_;
};

// Copy of the handle's current scope.
inline std::optional<std::string> current_scope(const MetadataDb& db) { return db.current_scope(); }

// Opens the file and runs the upgrade ladder to schema version 12 (a file at version 12 or
// later runs no step). On failure the connection is closed and the first error returned.
StoreResult<MetadataDb> migrate_schema(const std::string& path);
inline StoreResult<MetadataDb> migrate_schema(const std::filesystem::path& path) {
  return migrate_schema(path.string());
}

// ---------------------------------------------------------------------------------------------
// Transactions

enum class TransactionKind {
  Plain,      // "BEGIN"
  Immediate,  // "BEGIN IMMEDIATE": takes the write lock at the start
  Deferred,   // "BEGIN DEFERRED": the SQL-layer transaction
};

// An open transaction; rolled back on destruction unless committed. Must be begun with no
// transaction open (SQLite refuses a nested BEGIN with its own error).
class Transaction {
 public:
  static StoreResult<Transaction> begin(MetadataDb& db, TransactionKind kind);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // "COMMIT"; when it fails, "ROLLBACK" (its own failure ignored) and the commit's error.
  StoreStatus commit();
  // "ROLLBACK", its failure ignored.
  void rollback();
  bool is_open() const { return db_ != nullptr; }

 private:
  explicit Transaction(MetadataDb& db) : db_(&db) {}
  MetadataDb* db_;
};

// Executes "COMMIT" and closes the transaction; a failed commit leaves it abandoned, so it is
// rolled back.
StoreStatus commit_transaction(MetadataDb& db, Transaction transaction);

// A named savepoint; nests inside an open transaction. The name must be a plain identifier
// (letters, digits, underscore) from the caller's code.
class Savepoint {
 public:
  static StoreResult<Savepoint> open(MetadataDb& db, std::string_view name);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();  // rolls back to the savepoint and releases it, unless released

  StoreStatus release();   // "RELEASE <name>"
  StoreStatus rollback();  // "ROLLBACK TO <name>", then "RELEASE <name>"
  bool is_open() const { return db_ != nullptr; }

 private:
  Savepoint(MetadataDb& db, std::string name) : db_(&db), name_(std::move(name)) {}
  MetadataDb* db_;
  std::string name_;
};

// Runs `body` (returning a StoreResult) inside a transaction of `kind`: a failed begin is
// returned as it is; a failed body rolls back and returns its error; otherwise commits (a failed
// commit rolls back and returns the commit's error) and returns the body's result.
template <class Body>
auto with_transaction(MetadataDb& db, TransactionKind kind, Body&& body) -> decltype(body()) {
  auto tx = Transaction::begin(db, kind);
  if (!tx) return std::move(tx).error();
  auto result = body();
  if (!result) {
    tx->rollback();
    return result;
  }
  if (auto committed = tx->commit(); !committed) return std::move(committed).error();
  return result;
}

}  // namespace qc::store
