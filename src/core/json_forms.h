#pragma once
// JSON forms of the argument records: strict readers (one error text on refusal) and compact
// writers with the keys in declared order and null for an absent optional value.
//
// Each reader has two roads: a value the command channel has already parsed, and JSON text the
// store keeps (`..._text`), which also refuses a key given twice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/records.h"

namespace qc {

Result<SourceSettings> deserialize_source_settings(const Json& value);
Result<SourceSettings> deserialize_source_settings_text(std::string_view text);
Json source_settings_json(const SourceSettings& settings);
std::string serialize_source_settings(const SourceSettings& settings);

Result<SourceScope> deserialize_source_scope(const Json& value);
Result<SourceScope> deserialize_source_scope_text(std::string_view text);
Json source_scope_json(const SourceScope& scope);
std::string serialize_source_scope(const SourceScope& scope);

Result<DiagnosticSubsystem> deserialize_diagnostic_subsystem(const Json& value);
Result<DiagnosticCode> deserialize_diagnostic_code(const Json& value);
// A stored subsystem text back to its value; none for any text that is not one of the names.
std::optional<DiagnosticSubsystem> parse_diagnostic_subsystem(std::string_view text);

}  // namespace qc
