#include "core/json_forms.h"

#include <array>

#include "core/json_read.h"
#include "core/json_write.h"

namespace qc {

namespace jr = json_read;

namespace {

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
    if (names[i] == s) return static_cast<E>(i);
  }
  return fail(jr::unknown_variant(s, names));
}

template <std::size_t N>
int key_index(const std::string& key, const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// A record written as an array holds its members in declared order; trailing optional members
// may be left off, nothing may be added. Only the records that the web interface may send in
// that form take it.
template <std::size_t N, class OnMember>
Status read_member_array(const Json& v, std::string_view struct_name, const std::array<bool, N>& required,
                         OnMember&& on_member) {
  const auto wrong_length = [&] {
    return fail("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(struct_name) +
                " with " + std::to_string(N) + " elements");
  };
  if (v.size() > N) return wrong_length();
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= v.size()) {
      if (required[i]) return wrong_length();
      continue;
    }
    if (auto r = on_member(static_cast<int>(i), v[i]); !r) return r;
  }
  return {};
}

// Walks the members of a record object: `on_member(index, value)` for each declared key (in the
// order given), an error for an undeclared one unless `skip_unknown`, then a check that every
// required key came. Null for an optional key is left to `on_member`.
template <std::size_t N, class OnMember>
Status read_members(const Json& v, std::string_view struct_name, const std::array<std::string_view, N>& keys,
                    const std::array<bool, N>& required, bool skip_unknown, OnMember&& on_member) {
  if (!v.is_object()) return fail(jr::invalid_type(v, "struct " + std::string(struct_name)));
  std::array<bool, N> seen{};
  for (const auto& [key, value] : v.items()) {
    const int i = key_index(key, keys);
    if (i < 0) {
      if (skip_unknown) continue;
      return fail(jr::unknown_field(key, keys));
    }
    seen[i] = true;
    if (auto r = on_member(i, value); !r) return r;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return fail(jr::missing_field(keys[i]));
  }
  return {};
}

template <class T>
Status into(T& out, Result<T> r) {
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return {};
}

template <class T>
Status into_optional(std::optional<T>& out, const Json& v, Result<T> (*reader)(const Json&)) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = reader(v);
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return {};
}

template <class T>
Result<T> from_text(std::string_view text, Result<T> (*reader)(const Json&)) {
  auto parsed = jr::parse_strict(text);
  if (!parsed) return std::move(parsed).take_error();
  return reader(*parsed);
}

Json text_array(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

Result<ValidationFrequency> read_frequency(const Json& v) { return read_enum<ValidationFrequency>(v, kFrequencyNames); }

}  // namespace

std::string_view name_of(ValidationFrequency value) { return kFrequencyNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(DiagnosticSubsystem value) { return kSubsystemNames[static_cast<std::size_t>(value)]; }
std::string_view name_of(DiagnosticCode value) { return kCodeNames[static_cast<std::size_t>(value)]; }

// SourceSettings

Result<SourceSettings> deserialize_source_settings(const Json& v) {
  static constexpr std::array<std::string_view, 6> keys{"frequency",       "paused", "includeNonCompile",
                                                        "includeResearch", "title",  "excludedUnitIds"};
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
        return into_optional(out.title, m, &jr::text);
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
  out["excludedUnitIds"] = text_array(s.excluded_unit_ids);
  return out;
}

std::string serialize_source_settings(const SourceSettings& s) { return write_json_lossy(source_settings_json(s)); }

// SourceScope

Result<SourceScope> deserialize_source_scope(const Json& v) {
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
  out["excludedUnitIds"] = text_array(s.excluded_unit_ids);
  return out;
}

std::string serialize_source_scope(const SourceScope& s) { return write_json_lossy(source_scope_json(s)); }

// LegacySourceEntry

Result<LegacySourceEntry> deserialize_legacy_source_entry(const Json& v) {
  static constexpr std::array<std::string_view, 3> keys{"path", "projectId", "settings"};
  static constexpr std::array<bool, 3> required{true, false, false};
  LegacySourceEntry out;
  const auto member = [&](int i, const Json& m) -> Status {
    switch (i) {
      case 0:
        return into(out.path, jr::text(m));
      case 1:
        return into_optional(out.project_id, m, &jr::text);
      default:
        return into_optional(out.settings, m, &deserialize_source_settings);
    }
  };
  auto status = v.is_array() ? read_member_array(v, "LegacySourceEntry", required, member)
                             : read_members(v, "LegacySourceEntry", keys, required, false, member);
  if (!status) return std::move(status).take_error();
  return out;
}

Result<std::vector<LegacySourceEntry>> deserialize_legacy_source_entries(const Json& v) {
  if (!v.is_array()) return fail(jr::invalid_type(v, "a sequence"));
  std::vector<LegacySourceEntry> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto entry = deserialize_legacy_source_entry(element);
    if (!entry) return std::move(entry).take_error();
    out.push_back(std::move(*entry));
  }
  return out;
}

// MiniStatus

Result<MiniStatus> deserialize_mini_status(const Json& v) {
  static constexpr std::array<std::string_view, 3> keys{"state", "openCount", "kinds"};
  static constexpr std::array<bool, 3> required{false, false, true};
  MiniStatus out;
  auto status = read_members(v, "MiniStatus", keys, required, true, [&](int i, const Json& m) -> Status {
    switch (i) {
      case 0:
        return into_optional(out.state, m, &jr::text);
      case 1:
        return into_optional(out.open_count, m, &jr::u32);
      default:
        return into(out.kinds, jr::text_list(m));
    }
  });
  if (!status) return std::move(status).take_error();
  return out;
}

Json mini_status_json(const MiniStatus& s) {
  Json out = Json::object();
  out["state"] = optional_text(s.state);
  out["openCount"] = s.open_count ? Json(*s.open_count) : Json(nullptr);
  out["kinds"] = text_array(s.kinds);
  return out;
}

// Diagnostic enums

Result<DiagnosticSubsystem> deserialize_diagnostic_subsystem(const Json& v) {
  return read_enum<DiagnosticSubsystem>(v, kSubsystemNames);
}

Result<DiagnosticCode> deserialize_diagnostic_code(const Json& v) { return read_enum<DiagnosticCode>(v, kCodeNames); }

std::optional<DiagnosticSubsystem> parse_diagnostic_subsystem(std::string_view text) {
  for (std::size_t i = 0; i < kSubsystemNames.size(); ++i) {
    if (kSubsystemNames[i] == text) return static_cast<DiagnosticSubsystem>(i);
  }
  return std::nullopt;
}

}  // namespace qc
