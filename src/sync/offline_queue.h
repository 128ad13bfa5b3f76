#pragma once
// The web interface's offline queue, one settings row per project path and account scope, always
// stored redacted; and the start-up sweep that redacts whatever an older version left behind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/state.h"
#include "store/metadata_db.h"
#include "sync/source_identity.h"

namespace qc::sync {

inline constexpr const char* kIdentityChoiceRequired = "identity_choice_required";

// "offline_queue" or "offline_queue:<key>", under "acct:<scope>:" when a scope is current.
std::string offline_queue_key(const store::MetadataDb& db, std::string_view key);

// Whether a settings key names an offline queue of any account.
bool is_offline_queue_key(std::string_view settings_key);

// The command bodies: guard with the epoch, then the store.
Result<std::optional<std::string>> load_offline_queue(AppState& state, const std::string& key,
                                                      std::uint64_t transition_epoch);
// A non-empty key is a project path: one whose identity belongs to a stored source elsewhere
// answers "identity_choice_required" and writes nothing.
Status save_offline_queue(AppState& state, const IdentityEnv& identity, const std::string& key,
                          const std::string& queue_json, std::uint64_t transition_epoch);
Status clear_offline_queue(AppState& state, const std::string& key, std::uint64_t transition_epoch);

// The start-up sweep over every account's queues, on a store nobody else holds yet. Reports
// nothing: failures are logged and retried at the next start.
struct SweepCounts {
  std::uint64_t redacted = 0;
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;  // neither rewritten nor deleted: still there, logged
  bool operator==(const SweepCounts&) const = default;
};
SweepCounts redact_offline_queue_blobs(store::MetadataDb& db);

}  // namespace qc::sync
