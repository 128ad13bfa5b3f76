#pragma once
// Row readers: each turns the rows of one list query into records, by column position. A NULL
// in a required field, a value of another storage class, or text that is not UTF-8 fails the
// whole read with a conversion error; the rows collected so far are dropped.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "store/metadata_db.h"

namespace qc::store {

// list_sources: id, platform, canonical_path, display_name?, fingerprint?, quenbrix_project_id?,
// status.
struct SourceRow {
  std::string id;
  std::string platform;
  std::string canonical_path;
  std::optional<std::string> display_name;
  std::optional<std::string> fingerprint;
  std::optional<std::string> quenbrix_project_id;
  std::string status;
  bool operator==(const SourceRow&) const = default;
};

// list_live_units: id, source_id, external_id, title?, unit_type?, order_index, content_hash?,
// quenbrix_document_id?, quenbrix_version?.
struct SourceUnitRow {
  std::string id;
  std::string source_id;
  std::string external_id;
  std::optional<std::string> title;
  std::optional<std::string> unit_type;
  std::int64_t order_index = 0;
  std::optional<std::string> content_hash;
  std::optional<std::string> quenbrix_document_id;
  std::optional<std::string> quenbrix_version;
  bool operator==(const SourceUnitRow&) const = default;
};

// The diagnostic journal: id, subsystem, code, occurred_at.
struct DiagnosticEventRow {
  std::int64_t id = 0;
  std::string subsystem;
  std::string code;
  std::int64_t occurred_at = 0;
  bool operator==(const DiagnosticEventRow&) const = default;
};

// The crash journal: id, kind, location, app_version, digest, occurred_at.
struct CrashEventRow {
  std::int64_t id = 0;
  std::string kind;
  std::string location;
  std::string app_version;
  std::string digest;
  std::int64_t occurred_at = 0;
  bool operator==(const CrashEventRow&) const = default;
};

// The source walk of the adoption: id, platform, canonical_path, fingerprint?.
struct ScopeSourceRow {
  std::string id;
  std::string platform;
  std::string canonical_path;
  std::optional<std::string> fingerprint;
  bool operator==(const ScopeSourceRow&) const = default;
};

// Steps `stmt` to the end, mapping each row with `map_row(const Statement&) -> StoreResult<Row>`.
template <class Row, class MapRow>
StoreResult<std::vector<Row>> read_rows(Statement& stmt, MapRow map_row) {
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::move(more).error();
    if (!*more) return rows;
    StoreResult<Row> row = map_row(static_cast<const Statement&>(stmt));
    if (!row) return std::move(row).error();
    rows.push_back(std::move(*row));
  }
}

// Column 0 as text: the twin search of the adoption.
StoreResult<std::vector<std::string>> read_source_ids(Statement& stmt);
StoreResult<std::vector<SourceRow>> read_source_rows(Statement& stmt);
StoreResult<std::vector<SourceUnitRow>> read_source_unit_rows(Statement& stmt);
// (id, external_id): the unit merge of the adoption.
StoreResult<std::vector<std::pair<std::string, std::string>>> read_unit_id_pairs(Statement& stmt);
StoreResult<std::vector<DiagnosticEventRow>> read_diagnostic_event_rows(Statement& stmt);
StoreResult<std::optional<CrashEventRow>> read_first_crash_event_row(Statement& stmt);
// (id, canonical_path): find_sources_by_fingerprint.
StoreResult<std::vector<std::pair<std::string, std::string>>> read_fingerprint_matches(Statement& stmt);
StoreResult<std::vector<ScopeSourceRow>> read_scope_source_rows(Statement& stmt);
// external_id -> content_hash (list_unit_hashes); a repeated key keeps the later row.
StoreResult<std::map<std::string, std::string>> read_stored_hashes(Statement& stmt);
// external_id -> title_generation (list_title_generations).
StoreResult<std::map<std::string, std::int64_t>> read_title_generations(Statement& stmt);
// source_unit_id -> next_retry_at (list_backoff_units).
StoreResult<std::map<std::string, std::int64_t>> read_backoff_units(Statement& stmt);

// The offline queue's paragraph map cut down to "id", "start_offset" and "end_offset" of each
// element: a non-object element becomes {}, a value failing its rule is left out. Never fails;
// a non-array input gives an empty array.
qc::Json paragraph_map_from_json(const qc::Json& elements);

}  // namespace qc::store
