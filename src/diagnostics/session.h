#pragma once
// Session markers and the previous run's outcome. "session_open" holds the process id of the run
// that wrote it and is removed by the clean-exit step; "crash_marker" is left by the crash hook.
// Evaluating them once per load of the main window tells how the previous run ended and records
// every abnormal ending as a crash journal row.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace qc {
class App;
struct AppState;
}  // namespace qc

namespace qc::diagnostics {

struct PreviousRunOutcome {
  std::string kind;
  std::string location;
  std::string app_version;
};

Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& outcome);  // null when none
// With a word of what start-up found wrong with the store, the answer is an object that carries it
// as `store_damage` after the outcome's keys (null when the previous run ended cleanly).
Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& outcome, std::string_view store_damage);

inline constexpr const char* kSessionMarkerName = "session_open";
inline constexpr const char* kLegacyCrashLogName = "crash.log";
// What the app data folder's resolver says when it has no folder.
inline constexpr const char* kNoAppDataReason = "neither XDG_DATA_HOME nor HOME is an absolute folder";

struct CrashRecord {
  std::string kind;
  std::string location;
  std::string app_version;
  std::string digest;
  bool operator==(const CrashRecord&) const = default;
};

// What the page is told; the digest stays in the journal.
std::optional<PreviousRunOutcome> answered_outcome(const std::optional<CrashRecord>& outcome);

// Each field checked as the journal would; a damaged one gets its neutral value.
CrashRecord normalise_crash_marker_line(std::string_view first_line);
CrashRecord abnormal_exit_outcome();

struct MarkerPaths {
  std::filesystem::path crash_marker;
  std::filesystem::path session_marker;
};
Result<MarkerPaths> session_marker_paths(App& app);

Status write_marker_file(const std::filesystem::path& path, std::string_view bytes);
Status remove_marker_file(const std::filesystem::path& path);

Result<std::optional<CrashRecord>> read_previous_run_outcome(const std::filesystem::path& crash_marker,
                                                             const std::filesystem::path& session_marker,
                                                             std::string_view process_id, AppState& state);

Result<std::optional<CrashRecord>> take_previous_run_outcome(App& app);
Status mark_session_clean(App& app);
Status reopen_session_marker(App& app);

// Nothing in the program writes "crash.log"; an older build did. Every failure is ignored.
void remove_legacy_crash_log(const std::filesystem::path& folder);

}  // namespace qc::diagnostics
