/*
 * Converts the settings and scope records and the diagnostic enums between C++ values and JSON. A
 * reader hands its key table and required flags to the shared member walk, which calls back with
 * the index of each key so that a switch fills the matching field; the first refusal ends the read
 * and becomes the result. The text variants parse strictly first and then use the same reader as
 * an already parsed value. Writers add the keys in declared order and dump the object, and enum
 * names come from tables that reading and writing share.
 */
#include "core/json_forms.h"

#include <array>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/record_read.h"

namespace qc {

namespace jr = json_read;
using record_read::into;
using record_read::into_optional;
using record_read::read_member_array;
using record_read::read_members;

namespace {

// The position of a name is the numeric value of its enumerator, so these three tables must keep
// the order of the enums in core/records.h: on_save sits at 1, as OnSave does. A swapped entry
// would still compile but change the meaning of text already stored.
constexpr std::array<std::string_view, 3> kFrequencyNames{"manual", "on_save", "idle"};
constexpr std::array<std::string_view, 7> kSubsystemNames{"parser", "watcher", "sync",       "validation",
                                                          "auth",   "update",  "diagnostics"};
constexpr std::array<std::string_view, 7> kCodeNames{
    "update_check_failed", "update_install_failed", "session_restore_failed",   "source_parse_failed",
    "source_link_failed",  "sync_failed",           "diagnostics_upload_failed"};

template <class E, std::size_t N>
Result<E> read_enum(const Json& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return fail(jr::invalid_type(v, "string or map"));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    // The match is exact, including case. The index becomes the enumerator by a cast, so "idle" at
    // index 2 gives Idle.
    if (names[i] == s) return static_cast<E>(i);
  }
  return fail(jr::unknown_variant(s, names));
}

template <class T>
Result<T> from_text(std::string_view text, Result<T> (*reader)(const Json&)) {
  auto parsed = jr::parse_strict(text);
  // A parse failure and a refusal by the reader both leave as one error text, so a caller need not
  // tell them apart.
  if (!parsed) return std::move(parsed).take_error();
  return reader(*parsed);
}

Result<ValidationFrequency> read_frequency(const Json& v) { return read_enum<ValidationFrequency>(v, kFrequencyNames); }

}  // namespace

// The value indexes the table directly, so it must be a declared enumerator.
std::string_view name_of(ValidationFrequency value) { return kFrequencyNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(DiagnosticSubsystem value) { return kSubsystemNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(DiagnosticCode value) { return kCodeNames[static_cast<std::size_t>(value)]; }

// SourceSettings

Result<SourceSettings> deserialize_source_settings(const Json& v) {
  static constexpr std::array<std::string_view, 6> keys{"frequency",       "paused", "includeNonCompile",
                                                        "includeResearch", "title",  "excludedUnitIds"};
  // Flags, keys and switch cases are tied together by index alone. Only title, index 4, may be
  // missing; it then keeps its empty default.
  static constexpr std::array<bool, 6> required{true, true, true, true, false, true};
  SourceSettings out;
  auto status = read_members(v, "SourceSettings", keys, required, false, [&](int i, const Json& m) -> Status {
    switch (i) {
      case 0:
        return into(out.frequency, read_frequency(m));
      case 1:
        return into(out.paused, jr::boolean(m));
      case 2:
        return into(out.include_non_compile, jr::boolean(m));
      case 3:
        return into(out.include_research, jr::boolean(m));
      case 4:
        // A null title is read like a missing one, which matches the null that the writer puts out
        // for an absent title.
        return into_optional(out.title, m, &jr::text);
      // Takes index 5, the last key. A key added to the table needs its own case, or its value
      // would land in the excluded ids.
      default:
        return into(out.excluded_unit_ids, jr::text_list(m));
    }
  });
  if (!status) return std::move(status).take_error();
  return out;
}

Result<SourceSettings> deserialize_source_settings_text(std::string_view text) {
  return from_text<SourceSettings>(text, &deserialize_source_settings);
}

Json source_settings_json(const SourceSettings& s) {
  Json out = Json::object();
  out["frequency"] = name_of(s.frequency);
  out["paused"] = s.paused;
  out["includeNonCompile"] = s.include_non_compile;
  out["includeResearch"] = s.include_research;
  out["title"] = optional_text(s.title);
  out["excludedUnitIds"] = text_list_json(s.excluded_unit_ids);
  return out;
}

std::string serialize_source_settings(const SourceSettings& s) { return write_json_lossy(source_settings_json(s)); }

// SourceScope

Result<SourceScope> deserialize_source_scope(const Json& v) {
  // The two flags stand in the opposite order to SourceSettings. That matters here because the
  // array form goes by position.
  static constexpr std::array<std::string_view, 3> keys{"includeResearch", "includeNonCompile", "excludedUnitIds"};
  static constexpr std::array<bool, 3> required{true, true, true};
  SourceScope out;
  const auto member = [&](int i, const Json& m) -> Status {
    switch (i) {
      case 0:
        return into(out.include_research, jr::boolean(m));
      case 1:
        return into(out.include_non_compile, jr::boolean(m));
      default:
        return into(out.excluded_unit_ids, jr::text_list(m));
    }
  };
  // As an array, [true, false, ["a"]] means research included, non-compile left out and one
  // excluded id. With all three members required, an array of any other length is refused. A value
  // that is neither array nor object is refused by read_members.
  auto status = v.is_array() ? read_member_array(v, "SourceScope", required, member)
                             : read_members(v, "SourceScope", keys, required, false, member);
  if (!status) return std::move(status).take_error();
  return out;
}

Result<SourceScope> deserialize_source_scope_text(std::string_view text) {
  return from_text<SourceScope>(text, &deserialize_source_scope);
}

Json source_scope_json(const SourceScope& s) {
  Json out = Json::object();
  out["includeResearch"] = s.include_research;
  out["includeNonCompile"] = s.include_non_compile;
  out["excludedUnitIds"] = text_list_json(s.excluded_unit_ids);
  return out;
}

std::string serialize_source_scope(const SourceScope& s) { return write_json_lossy(source_scope_json(s)); }

// Diagnostic enums

Result<DiagnosticSubsystem> deserialize_diagnostic_subsystem(const Json& v) {
  return read_enum<DiagnosticSubsystem>(v, kSubsystemNames);
}

Result<DiagnosticCode> deserialize_diagnostic_code(const Json& v) { return read_enum<DiagnosticCode>(v, kCodeNames); }

// Takes bare text instead of a JSON value and builds no error text for a mismatch.
std::optional<DiagnosticSubsystem> parse_diagnostic_subsystem(std::string_view text) {
  for (std::size_t i = 0; i < kSubsystemNames.size(); ++i) {
    if (kSubsystemNames[i] == text) return static_cast<DiagnosticSubsystem>(i);
  }
  return std::nullopt;
}

}  // namespace qc
