#pragma once
// Reading one command argument by key into its declared kind, with the argument error text
// "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/command_table.h"
#include "core/records.h"

namespace qc {

// One decoded argument. Each kind has its own C++ type (see `ArgType` below).
using ArgValue = std::variant<std::string,                              // Text
                              bool,                                     // Bool
                              std::uint32_t,                            // U32
                              std::uint64_t,                            // U64
                              std::optional<std::string>,               // OptText
                              std::optional<bool>,                      // OptBool
                              std::optional<std::uint64_t>,             // OptU64
                              std::optional<std::int64_t>,              // OptI64
                              std::vector<std::string>,                 // TextList
                              std::optional<std::vector<std::string>>,  // OptTextList
                              Json,                                     // AnyJson
                              SourceSettings,                           // SourceSettingsRecord
                              SourceScope,                              // SourceScopeRecord
                              MiniStatus,                               // MiniStatusRecord
                              std::vector<LegacySourceEntry>,           // LegacySourceEntryList
                              DiagnosticSubsystem,                      // DiagnosticSubsystemName
                              DiagnosticCode>;                          // DiagnosticCodeName

// The variant alternative that carries a kind (the kinds are in the same order as the variant).
constexpr std::size_t arg_index(ArgKind kind) { return static_cast<std::size_t>(kind); }

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// `args` is the request's argument object (anything else holds no key); `raw_body` marks a
// request that carried bytes instead of JSON.
Result<ArgValue> read_argument(std::string_view command, const ArgSpec& desc, const Json& args, bool raw_body);

// Reads every keyed argument of a command in table order; the first failure is the answer.
Result<std::vector<ArgValue>> read_arguments(const CommandSpec& desc, const Json& args, bool raw_body);

}  // namespace qc
