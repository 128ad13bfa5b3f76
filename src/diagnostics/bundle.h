#pragma once
// Diagnostic events and the diagnostics bundle: on the user's request the unacknowledged part of
// both journals becomes a small JSON document (version, platform, recent error codes, the newest
// crash; nothing the writer typed), digested and remembered as an export so that a later upload
// can acknowledge exactly the records it carried.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/records.h"

namespace qc {
class App;
}

namespace qc::diagnostics {

struct DiagnosticBundleExport {
  Json bundle = Json::object();
  std::optional<std::string> export_id;
};

Json diagnostic_bundle_export_json(const DiagnosticBundleExport& exported);

inline constexpr const char* kBundleSchema = "quenbrix.companion.diagnostics/1";
inline constexpr const char* kRedactionVersion = "1";
inline constexpr const char* kDiagnosticStoreUnavailable = "diagnostic_store_unavailable";
inline constexpr const char* kInvalidDiagnosticEvent = "invalid_diagnostic_event";
inline constexpr const char* kBundleNeedsConfirmation = "diagnostic bundle requires explicit user confirmation";
inline constexpr const char* kBundleNotSerializable = "bundle_not_serializable";

struct TypedDiagnosticEvent {
  DiagnosticSubsystem subsystem;
  std::string code;
};

struct CrashSummary {
  std::string location;
  std::string message_digest;
};

// The bundle with its keys in ascending byte order at every level, as the writer keeps them.
Json build_diagnostic_bundle(std::string_view version, std::string_view os, std::string_view build_sha,
                             const std::vector<TypedDiagnosticEvent>& events, const std::optional<CrashSummary>& crash,
                             std::uint64_t generated_at);
Json diagnostic_events_to_json(const std::vector<TypedDiagnosticEvent>& events);

// Compact JSON with object keys in ascending byte order at every level, whatever order the value
// holds them in: the form that is digested and size-checked. Fails on text that is not UTF-8.
Result<std::string> canonical_json(const Json& value);
// SHA-256 of the canonical form, 64 lower-case hex digits; "bundle_not_serializable".
Result<std::string> bundle_digest(const Json& bundle);

// "diag-" and the Unix time in nanoseconds.
std::string export_id_now();

Status record_diagnostic_event(App& app, DiagnosticSubsystem subsystem, DiagnosticCode code);

// `include_full_paths` is accepted and has no effect: the bundle holds no paths.
Result<DiagnosticBundleExport> create_diagnostic_bundle(App& app, bool user_confirmed, bool include_full_paths);

}  // namespace qc::diagnostics
