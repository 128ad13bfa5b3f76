#pragma once
// Project bindings: which web-service project a source delivers to, and the per-unit state
// (accepted hash, document id and version) parked per project so that moving a source to another
// project and back restores what the first project already holds.
#include <optional>
#include <string>

#include "store/metadata_db.h"

namespace qc::store {

// Binds the source to the project. True when another project was bound and the units' state was
// swapped; false when it is already bound there or this is its first binding. Works inside the
// savepoint "rebind_sync_state", so it nests in a caller's transaction.
StoreResult<bool> rebind_source_project(MetadataDb& db, const std::string& source_id, const std::string& project_id);

// Upserts the scoped bound-project setting of the source (the bare project id text).
StoreStatus put_bound_project(MetadataDb& db, const std::string& source_id, const std::string& project_id);

// Writes the live unit's document id and version. With an expected project id the write is
// refused (false, a WARN record) unless the source is bound to exactly that project.
StoreResult<bool> set_unit_remote_mapping(MetadataDb& db, const std::string& source_id, const std::string& external_id,
                                          const std::string& document_id, const std::string& version,
                                          const std::optional<std::string>& expected_project_id);

// A project id has 1 to 200 characters (Unicode scalar values); the refusal names the limit.
inline constexpr const char* kProjectIdExceedsLimits = "project id exceeds limits";
bool project_id_within_limits(const std::string& project_id);

// Releases a savepoint the operation opened; when the release fails, the savepoint's work is
// undone and, when the savepoint began the transaction, the transaction is rolled back too, so
// that no operation leaves a transaction open behind it.
StoreStatus release_savepoint(MetadataDb& db, Savepoint& savepoint, bool outermost);

}  // namespace qc::store
