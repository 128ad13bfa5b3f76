/*
 * Decodes a request's JSON arguments into typed values, guided by a command's argument specs.
 * read_arguments walks the specs and calls read_argument for each, which finds the key, lets
 * decode choose a reader by kind, and then applies the path form. Reader errors come back up
 * wrapped with the command and key names. The steps rely on the argument kinds and the ArgValue
 * alternatives standing in the same order, which the assertions check at chosen points.
 */
#include "core/args.h"

#include "core/json_forms.h"
#include "core/json_read.h"
#include "env/manuscript_path.h"

namespace qc {

namespace jr = json_read;

static_assert(
    std::is_same_v<std::variant_alternative_t<arg_index(ArgKind::DiagnosticCodeName), ArgValue>, DiagnosticCode>);
static_assert(
    std::is_same_v<std::variant_alternative_t<arg_index(ArgKind::OptI64), ArgValue>, std::optional<std::int64_t>>);
// arg_index caps every later kind at the MiniStatusRecord position, so both record kinds land on
// this one alternative.
static_assert(
    std::is_same_v<std::variant_alternative_t<arg_index(ArgKind::LegacySourceEntryList), ArgValue>, RecordArgument>);
// No alternative may follow RecordArgument: its index is 15 and the variant has 16 entries.
static_assert(std::variant_size_v<ArgValue> == arg_index(ArgKind::LegacySourceEntryList) + 1);

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

// AsWritten returns the path without touching `fs`; the other two forms hand it on to be resolved.
std::string path_in_form(PathForm form, std::string path, const std::shared_ptr<const FileSystem>& fs) {
  switch (form) {
    case PathForm::AsWritten:
      break;
    case PathForm::Canonical:
      return canonical_manuscript_path(fs, path);
    case PathForm::CanonicalWhenPresent:
      return canonical_present_manuscript_path(fs, path);
  }
  return path;
}

namespace {

// Naming T picks the alternative exactly, with no implicit conversion between, say, the 32-bit and
// 64-bit numbers.
template <class T>
Result<ArgValue> wrap(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return ArgValue(std::in_place_type<T>, std::move(*r));
}

// An absent key and an explicit null both give an empty optional. The type is spelled out because
// a bare nullopt could mean any of five alternatives.
template <class T>
Result<ArgValue> wrap_optional(const Json* v, Result<T> (*reader)(const Json&)) {
  if (!v || v->is_null()) return ArgValue(std::in_place_type<std::optional<T>>, std::nullopt);
  auto r = reader(*v);
  if (!r) return std::move(r).take_error();
  return ArgValue(std::in_place_type<std::optional<T>>, std::move(*r));
}

// Must list exactly the kinds decode passes to wrap_optional: the other cases dereference the
// pointer, which is null for an absent key.
bool optional_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptText:
    case ArgKind::OptBool:
    case ArgKind::OptU64:
    case ArgKind::OptI64:
    case ArgKind::OptTextList:
      return true;
    default:
      return false;
  }
}

// `v` is null only for an absent key of an optional kind.
Result<ArgValue> decode(ArgKind kind, const Json* v) {
  switch (kind) {
    case ArgKind::Text:
      return wrap(jr::text(*v));
    case ArgKind::Bool:
      return wrap(jr::boolean(*v));
    case ArgKind::U32:
      return wrap(jr::u32(*v));
    case ArgKind::U64:
      return wrap(jr::u64(*v));
    case ArgKind::OptText:
      return wrap_optional(v, &jr::text);
    case ArgKind::OptBool:
      return wrap_optional(v, &jr::boolean);
    case ArgKind::OptU64:
      return wrap_optional(v, &jr::u64);
    case ArgKind::OptI64:
      return wrap_optional(v, &jr::i64);
    case ArgKind::TextList:
      return wrap(jr::text_list(*v));
    case ArgKind::OptTextList:
      return wrap_optional(v, &jr::text_list);
    // Takes any value as it is, even an explicit null; only an absent key is refused, before this
    // call.
    case ArgKind::AnyJson:
      return ArgValue(std::in_place_type<Json>, *v);
    case ArgKind::SourceSettingsRecord:
      return wrap(deserialize_source_settings(*v));
    case ArgKind::SourceScopeRecord:
      return wrap(deserialize_source_scope(*v));
    case ArgKind::DiagnosticSubsystemName:
      return wrap(deserialize_diagnostic_subsystem(*v));
    case ArgKind::DiagnosticCodeName:
      return wrap(deserialize_diagnostic_code(*v));
    case ArgKind::MiniStatusRecord:
    case ArgKind::LegacySourceEntryList:
      return ArgValue(std::in_place_type<RecordArgument>, RecordArgument{*v});
  }
  return fail("unknown argument kind");
}

}  // namespace

Result<ArgValue> read_argument(std::string_view command, const ArgSpec& desc, const Json& args, bool raw_body,
                               const std::shared_ptr<const FileSystem>& fs) {
  // Comes before the kind is looked at, so even an optional argument fails on a bytes payload.
  if (raw_body) {
    return fail(argument_error(command, desc.key,
                               "command " + std::string(command) + " expected a value for key " +
                                   std::string(desc.key) + " but the IPC call used a bytes payload"));
  }
  const Json* value = nullptr;
  if (args.is_object()) {
    if (auto it = args.find(desc.key); it != args.end()) value = &*it;
  }
  if (!value && !optional_kind(desc.kind)) {
    return fail(argument_error(command, desc.key,
                               "command " + std::string(command) + " missing required key " + std::string(desc.key)));
  }
  auto decoded = decode(desc.kind, value);
  if (!decoded) return fail(argument_error(command, desc.key, decoded.error()));
  // Matches only the plain Text kind. An OptText value is held as an optional string, so a path
  // form on it would have no effect.
  if (auto* text = std::get_if<std::string>(&*decoded)) *text = path_in_form(desc.path_form, std::move(*text), fs);
  // The record is not parsed here, so the form and file system travel with it for its owner's
  // reader to apply.
  if (auto* record = std::get_if<RecordArgument>(&*decoded)) {
    record->path_form = desc.path_form;
    record->fs = fs;
  }
  return decoded;
}

Result<std::vector<ArgValue>> read_arguments(const CommandSpec& desc, const Json& args, bool raw_body,
                                             const std::shared_ptr<const FileSystem>& fs) {
  // Values keep the order of the specs, so value i belongs to desc.args[i]. A command without
  // arguments gives an empty list and never looks at the payload.
  std::vector<ArgValue> values;
  values.reserve(desc.args.size());
  for (const auto& arg : desc.args) {
    auto v = read_argument(desc.name, arg, args, raw_body, fs);
    if (!v) return std::move(v).take_error();
    values.push_back(std::move(*v));
  }
  return values;
}

}  // namespace qc
