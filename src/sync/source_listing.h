#pragma once
// The linked manuscripts of the current account scope, as the web interface lists them and starts
// their watchers: from the store alone, without looking at the disk or the running watches.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/records.h"
#include "core/state.h"
#include "store/metadata_db.h"
#include "store/rows.h"

namespace qc::sync {

struct WatchedSource {
  std::string id;
  std::string platform;  // "scrivener" or "final_draft"
  std::string path;
  std::optional<std::string> project_id;
  std::string status;  // "active" or "needs_relink"
  SourceSettings settings;
  bool globally_paused = false;
};

Json watched_source_json(const WatchedSource& source);
Json watched_sources_json(const std::vector<WatchedSource>& sources);

// What a source shows when its stored settings are missing, unreadable or over the limits.
SourceSettings default_source_settings(std::string_view platform);

// The settings the store holds for the path in the current scope, with the fallback above.
store::StoreResult<SourceSettings> stored_source_settings(store::MetadataDb& db, const std::string& path,
                                                          std::string_view platform);

store::StoreResult<WatchedSource> map_listed_source_row(store::MetadataDb& db, const store::SourceRow& row);
// All or nothing: the first failing row ends it.
store::StoreResult<std::vector<WatchedSource>> collect_listed_sources(store::MetadataDb& db,
                                                                      const std::vector<store::SourceRow>& rows);

// Takes the store lock alone (no account-transition guard).
Result<std::vector<WatchedSource>> list_watched_sources(AppState& state);

}  // namespace qc::sync
