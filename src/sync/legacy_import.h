#pragma once
// Hand-over of the source list that older web interfaces kept in the web view's own storage: each
// entry becomes or updates a source of the current scope. Nothing is removed, no stored project
// binding is replaced, and all entries are written in one transaction or none.
#include <cstdint>
#include <vector>

#include "common/result.h"
#include "core/records.h"
#include "core/state.h"
#include "store/metadata_db.h"

namespace qc::sync {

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
