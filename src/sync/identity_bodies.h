#pragma once
// The bodies of the identity, relink and recovery commands. Each takes the account-transition
// guard with the caller's epoch, then the store lock, and lets them go in the other order.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "core/state.h"
#include "sync/source_identity.h"
#include "sync/sync_records.h"

namespace qc::sync {

inline constexpr const char* kUnknownIdentityChoice = "unknown identity choice";
inline constexpr const char* kUnreadableNewPath = "could not read new source path: ";

Result<std::optional<IdentityConflict>> get_identity_conflict(AppState& state, const IdentityEnv& env,
                                                              const std::string& project_path, std::uint64_t epoch);
Result<bool> resolve_identity_conflict(AppState& state, const IdentityEnv& env, const std::string& project_path,
                                       const std::string& choice, std::uint64_t epoch);

Result<bool> relink_source(AppState& state, const IdentityEnv& env, const std::string& original_path,
                           const std::string& new_path, std::uint64_t epoch);
Result<bool> mark_source_recovered(AppState& state, const IdentityEnv& env, const std::string& original_path,
                                   std::uint64_t epoch);
Status mark_source_needs_relink(AppState& state, const IdentityEnv& env, const std::string& original_path,
                                std::uint64_t epoch);

}  // namespace qc::sync
