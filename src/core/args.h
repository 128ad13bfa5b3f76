#pragma once
// Reading one command argument by key into its declared kind, with the argument error text
// "invalid args `<key>` for command `<command>`: <reason>".
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/command_table.h"
#include "core/records.h"
#include "env/file_system.h"

namespace qc {

// An argument whose record one subsystem above the core owns (the mini window's status, the older
// interface's sources): the core keeps its parsed value and how its paths are to be read (the form
// and the file system that resolves it), and the binding reads the record with its owner's reader
// before the body runs (core/dispatcher.h). The owner declares, beside the record,
//   Result<T> read_record_argument(std::type_identity<T>, const Json& value, PathForm form,
//                                  const std::shared_ptr<const FileSystem>& fs);
struct RecordArgument {
  Json value;
  PathForm path_form = PathForm::AsWritten;
  std::shared_ptr<const FileSystem> fs;
};

// A path as the argument's path form reads it on the program's file system (the one place the
// canonical spellings are made).
std::string path_in_form(PathForm form, std::string path, const std::shared_ptr<const FileSystem>& fs);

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
                              DiagnosticSubsystem,                      // DiagnosticSubsystemName
                              DiagnosticCode,                           // DiagnosticCodeName
                              RecordArgument>;                          // the records owned above

// The variant alternative that carries a kind (the kinds are in the same order as the variant, the
// records owned above all in the last one).
constexpr std::size_t arg_index(ArgKind kind) {
  return std::min(static_cast<std::size_t>(kind), static_cast<std::size_t>(ArgKind::MiniStatusRecord));
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// `args` is the request's argument object (anything else holds no key); `raw_body` marks a
// request that carried bytes instead of JSON; `fs` resolves the paths that are read canonically.
Result<ArgValue> read_argument(std::string_view command, const ArgSpec& desc, const Json& args, bool raw_body,
                               const std::shared_ptr<const FileSystem>& fs);

// Reads every keyed argument of a command in table order; the first failure is the answer.
Result<std::vector<ArgValue>> read_arguments(const CommandSpec& desc, const Json& args, bool raw_body,
                                             const std::shared_ptr<const FileSystem>& fs);

}  // namespace qc
