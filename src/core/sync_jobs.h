#pragma once
// The blocking jobs of `sync_to_quenbrix` and `scan_source_for_changes`.
//
// The sync job holds the account-transition lock twice and never while it reads: it draws a parse
// generation under the lock, lets it go, reads, takes it again under the same epoch, sends one
// "watcher:error" per unreadable unit and records. An account transition during the read makes
// the second take fail ("stale account transition"); a newer sync or a source removal drawn
// meanwhile makes the recording answer the stale result.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/records.h"
#include "core/result.h"
#include "core/sync_records.h"
#include "core/sync_services.h"

namespace qc {

inline constexpr const char* kScopeExceedsLimits = "source scope exceeds limits";
inline constexpr const char* kProjectIdExceedsLimits = "project id exceeds limits";

// At most 500 excluded unit ids, each of 1 to 256 characters (Unicode scalar values).
bool source_scope_within_limits(const SourceScope& scope);
// Absent, or 1 to 200 characters.
bool destination_project_id_within_limits(const std::optional<std::string>& project_id);

// The wrapper's checks before the job starts, scope first.
Status check_sync_arguments(const SourceScope& scope, const std::optional<std::string>& destination_project_id);

struct SyncJobInput {
  std::string project_path;
  SourceScope source_scope;
  std::optional<std::string> destination_project_id;
  std::uint64_t transition_epoch = 0;
};

Result<SyncResult> run_sync_job(App& app, SyncServices& services, SyncJobInput input);
Result<ScanStatus> run_scan_job(App& app, SyncServices& services, const std::string& project_path);

}  // namespace qc
