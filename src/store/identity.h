#pragma once
// Identity decisions, relink and recovery: what the store records when a manuscript shows up
// under a new path (moved, or copied and worked on as a copy).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/metadata_db.h"

namespace qc::store {

inline constexpr const char* kIdentityChoiceSeparate = "separate";
inline constexpr const char* kIdentityChoiceReplace = "replace";

// The writer's choice for (current scope or '' for none, path, fingerprint), if any.
StoreResult<std::optional<std::string>> get_identity_decision(MetadataDb& db, const std::string& canonical_path,
                                                              const std::string& fingerprint);

// Stores the choice; a later decision for the same key replaces it and refreshes decided_at.
StoreStatus put_identity_decision(MetadataDb& db, const std::string& canonical_path, const std::string& fingerprint,
                                  const std::string& choice);

// (id, canonical path) of the scope's sources of the platform with exactly this fingerprint,
// most recently updated first, then by id. A blank fingerprint matches nothing.
StoreResult<std::vector<std::pair<std::string, std::string>>> find_sources_by_fingerprint(
    MetadataDb& db, const std::string& platform, const std::string& fingerprint);

// Points the source at a new path of the same fingerprint; a path-derived source then takes its
// identity-derived id. Opens an immediate transaction for that rekey: call with none open.
StoreResult<bool> relink_source_row(MetadataDb& db, const std::string& source_id, const std::string& new_canonical_path,
                                    const std::string& new_fingerprint);

// A source marked 'needs_relink' at exactly this path goes back to 'active', unless its stored
// Scrivener identity does not match the current one.
StoreResult<bool> recover_source_row(MetadataDb& db, const std::string& source_id, const std::string& canonical_path,
                                     const std::optional<std::string>& current_fingerprint);

}  // namespace qc::store
