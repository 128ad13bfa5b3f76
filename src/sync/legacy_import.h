#pragma once
// Hand-over of the source list that older web interfaces kept in the web view's own storage: each
// entry becomes or updates a source of the current scope. Nothing is removed, no stored project
// binding is replaced, and all entries are written in one transaction or none.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/command_table.h"
#include "core/records.h"
#include "core/state.h"
#include "env/file_system.h"
#include "store/metadata_db.h"

namespace qc::sync {

struct LegacySourceEntry {
  std::string path;
  std::optional<std::string> project_id;
  std::optional<SourceSettings> settings;
  bool operator==(const LegacySourceEntry&) const = default;
};

// One entry, as an object or as an array of its members in declared order; `settings` by the
// rules of SourceSettings.
Result<LegacySourceEntry> deserialize_legacy_source_entry(const Json& value);
// The `entries` argument: an array of entries, read in order; one bad entry refuses it whole.
Result<std::vector<LegacySourceEntry>> deserialize_legacy_source_entries(const Json& value);
// The entries with each path in the argument's path form (an entry without a path, which the
// import skips, stays empty).
Result<std::vector<LegacySourceEntry>> read_record_argument(std::type_identity<std::vector<LegacySourceEntry>>,
                                                            const Json& value, PathForm form,
                                                            const std::shared_ptr<const FileSystem>& fs);

inline constexpr const char* kSourcesLogTarget = "quenbrix_companion::commands::sources";

// The limits of every entry with a path, before anything is written: the first failing entry's
// invalid-parameter error.
store::StoreStatus check_legacy_entries(const std::vector<LegacySourceEntry>& entries);

// The number of sources created or bound.
store::StoreResult<std::uint64_t> write_legacy_sources(store::MetadataDb& db,
                                                       const std::vector<LegacySourceEntry>& entries);

// Takes the store lock alone (no account-transition guard).
Result<std::uint64_t> import_legacy_sources(AppState& state, const std::vector<LegacySourceEntry>& entries);

}  // namespace qc::sync
