/*
 * Wraps one SQLite connection so that failures come back as StoreError values instead of
 * exceptions or raw result codes. A MetadataDb owns a heap-allocated Connection. Its prepare takes
 * a Statement out of a small cache, the caller binds, steps and reads columns, and the Statement's
 * destructor puts it back for the next user of the same SQL. Transaction and Savepoint are scope
 * guards that issue their SQL through the same handle and undo their work when destroyed while
 * still open. Statements point at the Connection, while the guards point at the MetadataDb itself,
 * so the handle must stay in place as long as a guard is open.
 */
#include "store/metadata_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "common/utf8.h"

namespace qc::store {

// ---------------------------------------------------------------------------------------------
// StoreError

StoreError StoreError::sqlite(int extended_code, std::string message) {
  // Each factory sets just the fields its kind uses and leaves the rest at their defaults (code 0,
  // column -1). Equality compares all fields, so a stray value in an unused one would make two
  // like errors differ.
  StoreError e;
  e.kind_ = StoreErrorKind::Sqlite;
  e.code_ = extended_code;
  e.detail_ = std::move(message);
  return e;
}

StoreError StoreError::no_row() {
  StoreError e;
  e.kind_ = StoreErrorKind::NoRow;
  return e;
}

StoreError StoreError::invalid_value(std::string fixed_text) {
  StoreError e;
  e.kind_ = StoreErrorKind::InvalidValue;
  e.detail_ = std::move(fixed_text);
  return e;
}

StoreError StoreError::conversion(int column, std::string column_name, std::string storage_class, bool invalid_utf8) {
  StoreError e;
  e.kind_ = StoreErrorKind::Conversion;
  e.column_ = column;
  // For this kind the detail field carries the column name, which text() and debug_description()
  // both print as "name".
  e.detail_ = std::move(column_name);
  e.storage_class_ = std::move(storage_class);
  e.invalid_utf8_ = invalid_utf8;
  return e;
}

// A Sqlite error yields SQLite's own message, which can quote SQL or data; logs should use
// debug_description() or kind_word() instead. A conversion error reads, for example, "Invalid
// column type Integer at index: 0, name: title".
std::string StoreError::text() const {
  switch (kind_) {
    case StoreErrorKind::Sqlite:
      return detail_;
    case StoreErrorKind::NoRow:
      return "Query returned no rows";
    case StoreErrorKind::InvalidValue:
      return "Invalid parameter name: " + detail_;
    case StoreErrorKind::Conversion:
      if (invalid_utf8_) {
        return "Invalid UTF-8 text at index: " + std::to_string(column_) + ", name: " + detail_;
      }
      return "Invalid column type " + storage_class_ + " at index: " + std::to_string(column_) + ", name: " + detail_;
  }
  return detail_;
}

namespace {
const char* primary_code_name(int code) {
  // The error's kind in a log line; the message itself may quote stored values, so it stays out.
  switch (code & 0xff) {
    case SQLITE_ERROR:
      return "Error";
    case SQLITE_INTERNAL:
      return "Internal";
    case SQLITE_PERM:
      return "PermissionDenied";
    case SQLITE_ABORT:
      return "OperationAborted";
    case SQLITE_BUSY:
      return "DatabaseBusy";
    case SQLITE_LOCKED:
      return "DatabaseLocked";
    case SQLITE_NOMEM:
      return "OutOfMemory";
    case SQLITE_READONLY:
      return "ReadOnly";
    case SQLITE_INTERRUPT:
      return "OperationInterrupted";
    case SQLITE_IOERR:
      return "SystemIoFailure";
    case SQLITE_CORRUPT:
      return "DatabaseCorrupt";
    case SQLITE_NOTFOUND:
      return "NotFound";
    case SQLITE_FULL:
      return "DiskFull";
    case SQLITE_CANTOPEN:
      return "CannotOpen";
    case SQLITE_PROTOCOL:
      return "FileLockingProtocolFailed";
    case SQLITE_SCHEMA:
      return "SchemaChanged";
    case SQLITE_TOOBIG:
      return "TooBig";
    case SQLITE_CONSTRAINT:
      return "ConstraintViolation";
    case SQLITE_MISMATCH:
      return "TypeMismatch";
    case SQLITE_MISUSE:
      return "ApiMisuse";
    case SQLITE_NOLFS:
      return "NoLargeFileSupport";
    case SQLITE_AUTH:
      return "AuthorizationForStatementDenied";
    case SQLITE_RANGE:
      return "ParameterOutOfRange";
    case SQLITE_NOTADB:
      return "NotADatabase";
    default:
      return "Unknown";
  }
}
}  // namespace

// The SQLite message is left out and only its codes are printed. kind_word() cuts this string at
// its first delimiter, so each form must begin with the bare variant name.
std::string StoreError::debug_description() const {
  switch (kind_) {
    case StoreErrorKind::Sqlite:
      return std::string("SqliteFailure { code: ") + primary_code_name(code_) +
             ", extended_code: " + std::to_string(code_) + " }";
    case StoreErrorKind::NoRow:
      return "QueryReturnedNoRows";
    case StoreErrorKind::InvalidValue:
      return "InvalidParameterName { text: \"" + detail_ + "\" }";
    case StoreErrorKind::Conversion:
      return std::string(invalid_utf8_ ? "InvalidUtf8Text" : "InvalidColumnType") +
             " { index: " + std::to_string(column_) + ", name: \"" + detail_ + "\", type: " + storage_class_ + " }";
  }
  return "unknown";
}

std::string StoreError::kind_word() const {
  const std::string description = debug_description();
  // "SqliteFailure { code: ..." is cut at the space. "QueryReturnedNoRows" has no delimiter, so
  // the search gives npos and substr keeps the whole string.
  const auto end = description.find_first_of(" \"({\t\n\v\f\r");
  std::string word = description.substr(0, end);
  return word.empty() ? "unknown" : word;
}

// ---------------------------------------------------------------------------------------------
// The connection and its statement cache

namespace detail {
// Lives on the heap behind MetadataDb's unique_ptr, so its address stays the same when the handle
// is moved and the owner pointers in live Statements remain valid.
struct Connection {
  sqlite3* db = nullptr;
  std::string path;
  // Most recently handed back first. A statement in use is out of the list, so two users of the
  // same SQL at once (a read inside a loop over another read) each get their own statement.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache;

  ~Connection() {
    // Cached statements are finalized before the close, since sqlite3_close_v2 puts off the real
    // close while any statement is left. Statements in use are not in this list, which is why they
    // have to be destroyed before the connection.
    for (auto& entry : cache) sqlite3_finalize(entry.second);
    cache.clear();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  // Call this right after the failing call: the extended code and the message are read from the
  // connection, and a later SQLite call on it can replace both. With rc 19 and a connection code
  // of 2067 the low bytes agree, so the more detailed 2067 is kept.
  StoreError last_error(int rc) const {
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The connection's code can lag behind for some failures; the result code in hand is what
    // failed, so it wins when the two disagree.
    return StoreError::sqlite((code & 0xff) == (rc & 0xff) ? code : rc,
                              message != nullptr ? message : sqlite3_errstr(rc));
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    // The reset ends the statement's execution, so an unfinished read does not keep its lock while
    // it sits in the cache. Resetting does not clear parameters, so they are cleared separately;
    // otherwise the next user could run with old values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    cache.emplace_front(std::move(sql), stmt);
    // Eviction takes the least recently returned statement: with 16 entries cached, handing back a
    // 17th finalizes the one at the back. The same SQL can be present twice if two copies were in
    // use together, and each copy counts.
    while (cache.size() > kStatementCacheCapacity) {
      sqlite3_finalize(cache.back().second);
      cache.pop_back();
    }
  }
};
}  // namespace detail

MetadataDb::MetadataDb(std::unique_ptr<detail::Connection> connection) : conn_(std::move(connection)) {}
// The move operations and the destructor are defaulted here, not in the header, because unique_ptr
// needs the complete Connection type to delete it.
MetadataDb::MetadataDb(MetadataDb&& other) noexcept = default;
MetadataDb& MetadataDb::operator=(MetadataDb&& other) noexcept = default;
MetadataDb::~MetadataDb() = default;

sqlite3* MetadataDb::connection() const { return conn_->db; }
const std::string& MetadataDb::path() const { return conn_->path; }
std::size_t MetadataDb::cached_statement_count() const { return conn_->cache.size(); }

StoreError MetadataDb::last_error(int rc) const { return conn_->last_error(rc); }

StoreResult<MetadataDb> MetadataDb::open(const std::string& path) {
  auto conn = std::make_unique<detail::Connection>();
  conn->path = path;
  // A link planted at the store's name would have the store, and its journals beside the
  // link's target, written wherever the link points.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &conn->db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and that handle holds the detailed
  // error. It is null when SQLite could not allocate one, and then the result code is all there
  // is.
  if (rc != SQLITE_OK) {
    StoreError error = conn->db != nullptr
                           ? StoreError::sqlite(sqlite3_extended_errcode(conn->db), sqlite3_errmsg(conn->db))
                           : StoreError::sqlite(rc, sqlite3_errstr(rc));
    return error;  // the Connection's destructor closes the handle SQLite gave back
  }
  // From here on, result codes arrive in extended form, so code comparing them with primary
  // constants has to mask the low byte first.
  sqlite3_extended_result_codes(conn->db, 1);
  sqlite3_busy_timeout(conn->db, kBusyTimeoutMs);
  MetadataDb db(std::move(conn));
  // Foreign key enforcement is a per-connection setting in SQLite and is not stored in the file,
  // so it is switched on at every open. If that fails, the local handle is destroyed on return and
  // closes the connection.
  if (auto fk = db.execute_batch("PRAGMA foreign_keys = ON;"); !fk) return std::move(fk).error();
  return db;
}

StoreResult<Statement> MetadataDb::prepare(std::string_view sql) {
  auto& cache = conn_->cache;
  // The match is on the exact text, so a difference in spacing or letter case prepares a separate
  // statement.
  auto hit = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first == sql; });
  if (hit != cache.end()) {
    // The key is moved out before the erase destroys the entry. Removing the entry marks the
    // statement as taken, and the Statement carries the key so it can be filed again later.
    std::string key = std::move(hit->first);
    sqlite3_stmt* stmt = hit->second;
    cache.erase(hit);
    return Statement(*conn_, std::move(key), stmt);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and reused for a long time.
  const int rc =
      sqlite3_prepare_v3(conn_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return last_error(rc);
  // SQLite reports success with a null statement when the text holds only white space or comments.
  if (stmt == nullptr) return StoreError::sqlite(SQLITE_MISUSE, "empty statement");
  const char* end = sql.data() + sql.size();
  // "SELECT 1; " passes, since just a space follows the first statement. "SELECT 1; SELECT 2" is
  // refused rather than having its second half silently ignored, and so is a trailing comment.
  if (tail != nullptr && std::any_of(tail, end, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); })) {
    sqlite3_finalize(stmt);
    return StoreError::sqlite(SQLITE_MISUSE, "Multiple statements provided");
  }
  return Statement(*conn_, std::string(sql), stmt);
}

StoreResult<std::int64_t> MetadataDb::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::move(stmt).error();
  // The count is taken before the local Statement is destroyed and returned to the cache.
  return stmt->run();
}

StoreStatus MetadataDb::execute_batch(std::string_view sql) {
  // Batches are the ladder's fixed DDL, run once per file: they bypass the cache so they do not
  // push out the statements that run on every sync.
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn_->db, cursor, static_cast<int>(end - cursor), &stmt, &tail);
    if (rc != SQLITE_OK) return last_error(rc);
    // SQLite sets the tail just past the statement it compiled, so each pass resumes there. Later
    // statements are compiled after earlier ones have run and can therefore use tables those
    // created.
    cursor = tail;
    if (stmt == nullptr) continue;  // white space or a comment
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      // The error is captured before the finalize, which is itself a call on the connection and
      // could change what it reports.
      StoreError error = last_error(rc);
      sqlite3_finalize(stmt);
      return error;
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

std::int64_t MetadataDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(conn_->db); }
std::int64_t MetadataDb::changes() const { return sqlite3_changes64(conn_->db); }
// Autocommit is off while a transaction is open, including one started by an outermost savepoint.
bool MetadataDb::in_transaction() const { return sqlite3_get_autocommit(conn_->db) == 0; }

// Combines two counters because neither is enough alone: data_version moves when another
// connection commits but not for this one's commits, while total_changes counts only this
// connection's row changes. With 40 total changes and 3 discounted, own_changes is 37. An empty
// result inside a transaction means that no mark can be taken now; it is not an error.
StoreResult<std::optional<ContentMark>> MetadataDb::content_mark() {
  if (in_transaction()) return std::optional<ContentMark>();
  auto stmt = prepare("PRAGMA data_version");
  if (!stmt) return std::move(stmt).error();
  auto version = stmt->query_optional_int();
  if (!version) return std::move(version).error();
  if (!*version) return StoreError::no_row();
  return std::optional<ContentMark>(ContentMark{sqlite3_total_changes64(conn_->db) - discounted_, **version});
}

StoreResult<std::int64_t> MetadataDb::user_version() {
  auto stmt = prepare("PRAGMA user_version");
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return StoreError::no_row();
  return stmt->integer(0);
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(detail::Connection& owner, std::string sql, sqlite3_stmt* stmt)
    : owner_(&owner), sql_(std::move(sql)), stmt_(stmt) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), sql_(std::move(other.sql_)), stmt_(other.stmt_), bind_error_(std::move(other.bind_error_)) {
  // A null stmt_ marks the moved-from object, so just one destructor hands the statement back and
  // the cache cannot hold the same pointer twice.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ != nullptr) owner_->give_back(std::move(sql_), stmt_);
}

// Keeps the first failure, as later ones would hide the cause. It is not cleared for the life of
// this Statement, so every later step() returns it; taking the statement from the cache again
// starts without it.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = owner_->last_error(rc);
}

Statement& Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's text may be a
  // temporary. The explicit size means the view needs no terminating zero.
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  // SQLite refuses to bind on a statement that has been stepped and not reset. To run the same SQL
  // with new values, let this Statement go and call prepare again, which reuses the cached one
  // after its reset.
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  return text ? bind_text(index, *text) : bind_null(index);
}

Statement& Statement::bind_optional_int(int index, std::optional<std::int64_t> value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

StoreResult<bool> Statement::step() {
  // A remembered bind failure stops the statement before it touches the database, so it does not
  // run with a parameter left NULL by mistake.
  if (bind_error_) return *bind_error_;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Read before the reset below, so the failure is described from the connection's state right
  // after the step.
  StoreError error = owner_->last_error(rc);
  // A failed step leaves the statement needing a reset before it can run again.
  sqlite3_reset(stmt_);
  return error;
}

StoreResult<std::int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::move(row).error();
    if (!*row) break;
  }
  // SQLite keeps this count per connection and updates it on INSERT, UPDATE and DELETE, so the
  // number is meaningful after those statements only.
  return static_cast<std::int64_t>(sqlite3_changes64(owner_->db));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

namespace {
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
  }
  return "Null";
}
}  // namespace

StoreError Statement::column_type_error(int column, int type, bool invalid_utf8) const {
  // The name can be null if SQLite runs out of memory, and building a std::string from a null
  // pointer is undefined, hence the empty fallback.
  const char* name = sqlite3_column_name(stmt_, column);
  return StoreError::conversion(column, name != nullptr ? name : "", storage_class_name(type), invalid_utf8);
}

StoreResult<std::optional<std::string>> Statement::optional_text(int column) const {
  // The type is read first because sqlite3_column_text may convert the value, after which the
  // reported type is undefined. Checking it also prevents silent conversion: a stored integer 5
  // gives a Conversion error, not "5".
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return column_type_error(column, type, false);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The size is asked for after the text call, so it is the UTF-8 byte length. Using it instead of
  // a terminator keeps any zero bytes inside the value.
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string value(data != nullptr ? data : "", static_cast<std::size_t>(size));
  if (!qc::utf8_valid(value)) return column_type_error(column, type, true);
  return std::optional<std::string>(std::move(value));
}

StoreResult<std::string> Statement::text(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // NULL is refused here, so a successful optional_text() below holds a value and the double
  // dereference is valid.
  if (type == SQLITE_NULL) return column_type_error(column, type, false);
  auto value = optional_text(column);
  if (!value) return std::move(value).error();
  return std::move(**value);
}

StoreResult<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return column_type_error(column, type, false);
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

StoreResult<std::int64_t> Statement::integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // NULL fails this check too, so it is reported as a conversion error with class "Null" and does
  // not turn into 0. A Real such as 1.0 is refused as well.
  if (type != SQLITE_INTEGER) return column_type_error(column, type, false);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

StoreResult<bool> Statement::boolean(int column) const {
  auto value = integer(column);
  if (!value) return std::move(value).error();
  return *value != 0;
}

StoreResult<std::optional<std::string>> Statement::query_optional_text() {
  auto row = step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  // Absent means that there was no row. A row whose first column is NULL is a Conversion error
  // here, because text() refuses NULL; callers that expect NULL should step and use
  // optional_text().
  auto value = text(0);
  if (!value) return std::move(value).error();
  return std::optional<std::string>(std::move(*value));
}

StoreResult<std::optional<std::int64_t>> Statement::query_optional_int() {
  auto row = step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::int64_t>();
  // As in the text version, a NULL in the first column is an error and not an absent result.
  auto value = integer(0);
  if (!value) return std::move(value).error();
  return std::optional<std::int64_t>(*value);
}

// ---------------------------------------------------------------------------------------------
// Transactions

StoreResult<Transaction> Transaction::begin(MetadataDb& db, TransactionKind kind) {
  const char* sql = kind == TransactionKind::Immediate  ? "BEGIN IMMEDIATE"
                    : kind == TransactionKind::Deferred ? "BEGIN DEFERRED"
                                                        : "BEGIN";
  // If BEGIN fails no Transaction is created, so nothing later tries to roll back a transaction
  // this call did not open.
  if (auto begun = db.execute(sql); !begun) return std::move(begun).error();
  return Transaction(db);
}

// The moved-from object becomes closed, so its destructor does not roll back the transaction that
// now belongs to the new one.
Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Transaction::~Transaction() { rollback(); }

StoreStatus Transaction::commit() {
  if (db_ == nullptr) return StoreError::sqlite(SQLITE_MISUSE, "transaction is not open");
  MetadataDb* db = db_;
  // The guard is closed before COMMIT runs, whatever the outcome, so the destructor does nothing
  // afterwards and a second commit() gets the misuse error.
  db_ = nullptr;
  auto committed = db->execute("COMMIT");
  if (!committed) {
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. Without this rollback the connection would stay inside it and the next BEGIN would
    // fail.
    if (db->in_transaction()) (void)db->execute("ROLLBACK");
    return std::move(committed).error();
  }
  return {};
}

void Transaction::rollback() {
  if (db_ == nullptr) return;
  MetadataDb* db = db_;
  // Clearing the pointer first makes repeated calls harmless, including the one the destructor
  // makes after an explicit rollback.
  db_ = nullptr;
  // SQLite may already have rolled back on its own (a full disk, an I/O error).
  if (db->in_transaction()) (void)db->execute("ROLLBACK");
}

// Taking the guard by value ends the caller's ownership; commit() has closed it by the time the
// parameter is destroyed.
StoreStatus commit_transaction(MetadataDb& /*db*/, Transaction transaction) { return transaction.commit(); }

namespace {
// A savepoint name cannot be bound as a parameter and is joined into the SQL text, so its
// characters are restricted here. "step_1" is accepted; "", "1step" and "a-b" are refused. The
// casts matter because the character functions are undefined for negative char values.
bool plain_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}
}  // namespace

StoreResult<Savepoint> Savepoint::open(MetadataDb& db, std::string_view name) {
  if (!plain_identifier(name)) return StoreError::invalid_value("savepoint name");
  if (auto opened = db.execute("SAVEPOINT " + std::string(name)); !opened) {
    return std::move(opened).error();
  }
  return Savepoint(db, std::string(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept : db_(other.db_), name_(std::move(other.name_)) {
  other.db_ = nullptr;
}

Savepoint::~Savepoint() { (void)rollback(); }

StoreStatus Savepoint::release() {
  if (db_ == nullptr) return StoreError::sqlite(SQLITE_MISUSE, "savepoint is not open");
  auto released = db_->execute("RELEASE " + name_);
  if (!released) return std::move(released).error();
  // The guard closes only after RELEASE has succeeded. Releasing an outermost savepoint commits
  // and can fail; the guard then stays open, so the caller may retry or let the destructor roll
  // back.
  db_ = nullptr;
  return {};
}

StoreStatus Savepoint::rollback() {
  if (db_ == nullptr) return {};
  MetadataDb* db = db_;
  db_ = nullptr;
  // ROLLBACK TO keeps the savepoint open (and, outermost, the transaction it began); RELEASE
  // closes it so nothing stays pending.
  auto rolled = db->execute("ROLLBACK TO " + name_);
  // RELEASE is attempted even if ROLLBACK TO failed, and the rollback's error takes precedence in
  // the result because it came first.
  auto released = db->execute("RELEASE " + name_);
  if (!rolled) return std::move(rolled).error();
  if (!released) return std::move(released).error();
  return {};
}

}  // namespace qc::store
