#pragma once
// The table of the 65 commands: name, shape and keyed arguments in reading order. The application
// handle and the state are not listed: every body receives the App, which gives both.
#include <cstddef>
#include <span>
#include <string_view>

namespace qc {

enum class Shape {
  Sync,       // runs on the user-interface thread before the handler returns
  Async,      // a task of the worker pool
  AsyncPool,  // a task of the worker pool whose body runs on the blocking pool
};

enum class ArgKind {
  Text,
  Bool,
  U32,
  U64,
  OptText,
  OptBool,
  OptU64,
  OptI64,
  TextList,
  OptTextList,
  AnyJson,
  SourceSettingsRecord,
  SourceScopeRecord,
  DiagnosticSubsystemName,
  DiagnosticCodeName,
  // Records that one subsystem above the core owns and reads (core/args.h, RecordArgument); they
  // come last.
  MiniStatusRecord,
  LegacySourceEntryList,
};

// How a manuscript path among the arguments is read: every command that names a stored source
// or a watch reads it into the one canonical spelling, here and nowhere else, so a project picked
// through a linked folder is the same source in each of them.
enum class PathForm {
  AsWritten,
  Canonical,
  // Canonical when the path is there; a missing one stays as written, so the watch start's
  // "Path does not exist: " quotes the writer's own text.
  CanonicalWhenPresent,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  PathForm path_form = PathForm::AsWritten;
};

struct CommandSpec {
  std::string_view name;
  Shape shape;
  std::span<const ArgSpec> args;
};

std::span<const CommandSpec> command_table();
// Exact, byte-for-byte lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace qc
