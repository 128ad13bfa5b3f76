#pragma once
// Sources: one row per linked manuscript of an account scope, found again by its canonical path.
#include <optional>
#include <string>
#include <vector>

#include "store/metadata_db.h"

namespace qc::store {

inline constexpr const char* kSourceStatusActive = "active";
inline constexpr const char* kSourceStatusNeedsRelink = "needs_relink";

struct SourceRow {
  std::string id;
  std::string platform;  // "scrivener" or "final_draft"
  std::string canonical_path;
  std::optional<std::string> display_name;
  std::optional<std::string> fingerprint;
  std::optional<std::string> quenbrix_project_id;
  std::string status;  // "active" or "needs_relink"
  bool operator==(const SourceRow&) const = default;
};

struct SourceUpsert {
  std::string id;
  std::string platform;
  std::string canonical_path;
  std::string status = kSourceStatusActive;
  std::optional<std::string> display_name;
  std::optional<std::string> fingerprint;
  std::optional<std::string> quenbrix_project_id;
};

// Every source of the current scope, by creation time, then id.
StoreResult<std::vector<SourceRow>> list_sources(MetadataDb& db);

// True when a source with this id exists in the current scope.
StoreResult<bool> source_exists(MetadataDb& db, const std::string& source_id);

// Among the scope's sources with exactly this path, the most recently updated (then smallest id).
StoreResult<std::optional<std::string>> newest_source_id_for_path(MetadataDb& db,
                                                                  const std::string& path);

// Inserts under the current scope, or rewrites platform, path, display name and status of the
// stored row; a NULL fingerprint or project id keeps the stored one. Never changes the row's
// account, creation time, settings or last-seen time.
StoreStatus upsert_source(MetadataDb& db, const SourceUpsert& source);

// Marks the source 'needs_relink' (by id alone, no scope condition) and refreshes updated_at;
// answers the rows changed.
StoreResult<std::int64_t> mark_source_needs_relink(MetadataDb& db, const std::string& source_id);

}  // namespace qc::store
