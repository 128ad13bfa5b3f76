#pragma once
// The records that the web interface hands to the native side and that more than one subsystem
// reads (and that the store keeps as JSON text). Their JSON readers and writers are in
// core/json_forms.h; a record that one subsystem alone reads lives with that subsystem.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qc {

enum class ValidationFrequency { Manual, OnSave, Idle };

struct SourceSettings {
  ValidationFrequency frequency = ValidationFrequency::Manual;
  bool paused = false;
  bool include_non_compile = false;
  bool include_research = false;
  std::optional<std::string> title;
  std::vector<std::string> excluded_unit_ids;
  bool operator==(const SourceSettings&) const = default;
};

struct SourceScope {
  bool include_research = false;
  bool include_non_compile = false;
  std::vector<std::string> excluded_unit_ids;
  bool operator==(const SourceScope&) const = default;
};

enum class DiagnosticSubsystem { Parser, Watcher, Sync, Validation, Auth, Update, Diagnostics };

enum class DiagnosticCode {
  UpdateCheckFailed,
  UpdateInstallFailed,
  SessionRestoreFailed,
  SourceParseFailed,
  SourceLinkFailed,
  SyncFailed,
  DiagnosticsUploadFailed,
};

// The names by which the enums are written and read.
std::string_view name_of(ValidationFrequency value);
std::string_view name_of(DiagnosticSubsystem value);
std::string_view name_of(DiagnosticCode value);

}  // namespace qc
