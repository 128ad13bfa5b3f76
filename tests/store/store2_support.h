#pragma once
// Fixtures for the row operations: a fresh store file, a second raw connection to read it back,
// row builders, and a capture of the log records the store writes.
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "store/metadata_db.h"
#include "store/sources.h"
#include "store/units.h"
#include "store_test_support.h"

namespace qc::store::testing {

// Fails the test with the store error's text when a result is an error.
#define ASSERT_STORE_OK(expr)                                                            \
  do {                                                                                   \
    auto&& store_ok_result_ = (expr);                                                    \
    ASSERT_TRUE(static_cast<bool>(store_ok_result_)) << store_ok_result_.error().text(); \
  } while (false)

template <class T>
T must(StoreResult<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().text();
    std::abort();
  }
  return std::move(*result);
}
inline void must(StoreStatus status) {
  if (!status) {
    ADD_FAILURE() << status.error().text();
    std::abort();
  }
}

struct StoreFixture {
  TempFolder folder;
  MetadataDb db = open_fresh(folder);
  RawDb raw{folder.file("store.sqlite3")};

  std::string path() const { return folder.file("store.sqlite3"); }

  void add_source(const std::string& id, const std::string& path,
                  const std::optional<std::string>& fingerprint = std::nullopt,
                  const std::string& platform = "scrivener") {
    SourceUpsert s;
    s.id = id;
    s.platform = platform;
    s.canonical_path = path;
    s.fingerprint = fingerprint;
    must(upsert_source(db, s));
  }

  void add_unit(const std::string& source_id, const std::string& external_id,
                const std::optional<std::string>& hash = std::nullopt,
                const std::optional<std::string>& title = std::nullopt,
                const std::optional<std::string>& document = std::nullopt,
                const std::optional<std::string>& version = std::nullopt, std::int64_t order = 0) {
    SourceUnitRow u;
    u.id = source_id + ":" + external_id;
    u.source_id = source_id;
    u.external_id = external_id;
    u.title = title;
    u.order_index = order;
    u.content_hash = hash;
    u.quenbrix_document_id = document;
    u.quenbrix_version = version;
    must(upsert_source_unit(db, u));
  }

  // A raw operation row; `extra` is appended to the column list as "col = value" pairs.
  void add_op(const std::string& id, const std::string& source_id, const std::string& unit_id,
              const std::string& status, const std::string& key, long long created_at,
              const std::string& more_columns = "", const std::string& more_values = "") {
    raw.exec(
        "INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type,"
        " idempotency_key, content_hash, status, attempts, created_at" +
        more_columns + ") VALUES ('" + id + "', '" + source_id + "', " +
        (unit_id.empty() ? std::string("NULL") : "'" + unit_id + "'") + ", 'update', '" + key + "', 'h', '" + status +
        "', 1, " + std::to_string(created_at) + more_values + ")");
  }

  long long now() { return std::stoll(raw.one("SELECT unixepoch()")); }
};

// Collects every log record while alive.
struct LogCapture {
  std::vector<std::pair<std::string, std::string>> records;  // (target, message) of WARN ones
  std::vector<std::string> levels;
  LogCapture() {
    qc::set_log_sink([this](qc::LogLevel level, std::string_view target, std::string_view message) {
      levels.push_back(qc::log_level_name(level));
      records.emplace_back(std::string(target), std::string(message));
    });
  }
  ~LogCapture() { qc::set_log_sink(nullptr); }
};

}  // namespace qc::store::testing
