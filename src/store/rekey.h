#pragma once
// Id changes after rows exist: a unit taking a new external id (a Final Draft scene whose id
// changed but which names the one it had), and a source taking its identity-derived id in place
// of a path-derived one. Every dependent row moves in one atomic step, with foreign keys
// deferred so rows may point at the new id before its owner takes it.
#include <string>

#include "store/metadata_db.h"

namespace qc::store {

// Moves the unit from the old to the new external id, with its cache rows, operations (an
// idempotency key that starts with the old unit id and ":" gets the new unit id) and bindings.
// False, changing nothing, unless exactly one live unit has the old id with this very title and
// content hash and no unit at all (tombstones included) has the new id. Works inside the
// savepoint "rename_unit", so it nests in the sync transaction and also runs alone.
StoreResult<bool> rename_unit_external_id(MetadataDb& db, const std::string& source_id,
                                          const std::string& old_external_id, const std::string& new_external_id,
                                          const std::string& title, const std::string& content_hash);

// Gives the source the new id with everything hanging on it. False, changing nothing, for equal
// ids, when the old source does not exist in the scope or the new id is taken. Opens its own
// immediate transaction; call with none open.
StoreResult<bool> rekey_source_guarded(MetadataDb& db, const std::string& old_source_id,
                                       const std::string& new_source_id);

// The statements of the source move, without checks or transaction.
StoreStatus rekey_source_rows(MetadataDb& db, const std::string& old_source_id, const std::string& new_source_id);

// Carries each of the four per-source settings from one key set to another: a value is stored
// under the new key unless that key already has one (the value already there wins), and the old
// key is deleted.
StoreStatus move_per_source_keys(MetadataDb& db, const std::string& old_prefix, const std::string& old_source_id,
                                 const std::string& new_prefix, const std::string& new_source_id);

}  // namespace qc::store
