#pragma once
// Which service document each unit became, recorded by the web interface around an upload and
// read back by later syncs; and marking cached validation results stale when the canon changes.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "core/state.h"
#include "sync/source_identity.h"
#include "sync/sync_records.h"

namespace qc::sync {

struct UnitMappingWrite {
  std::string project_path;
  std::string external_id;
  std::string document_id;
  std::string version;
  std::optional<std::string> destination_project_id;
  std::uint64_t transition_epoch = 0;
};

// True when a live unit was updated; false, writing nothing, for an unknown or deleted unit and
// for a source bound to another project than `destination_project_id`.
Result<bool> record_unit_mapping(AppState& state, const IdentityEnv& env, const UnitMappingWrite& write);
// Only a complete mapping (document id and version both set and not empty).
Result<std::optional<UnitMapping>> get_unit_mapping(AppState& state, const IdentityEnv& env,
                                                    const std::string& project_path, const std::string& external_id);
Result<std::optional<std::string>> resolve_external_id(AppState& state, const IdentityEnv& env,
                                                       const std::string& project_path, const std::string& document_id);
// The number of cache rows marked.
Result<std::uint64_t> mark_canon_version_changed(AppState& state, const std::string& canon_version,
                                                 std::uint64_t transition_epoch);

}  // namespace qc::sync
