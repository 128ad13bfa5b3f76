/*
 * Turns unacknowledged journal rows into a JSON bundle, digests it and records it as an export.
 * create_diagnostic_bundle drives the path: it reads the rows under the store lock, builds the
 * bundle without the lock, then locks again to record the digest together with the ids of the rows
 * it read. The digest is taken over a canonical text with sorted keys, so equal values give equal
 * digests whatever order their keys were held in. record_diagnostic_event feeds the other end,
 * adding the rows that a later bundle picks up.
 */
#include "diagnostics/bundle.h"

#include <algorithm>
#include <chrono>

#include "common/digest.h"
#include "common/log.h"
#include "common/log_safe.h"
#include "core/app.h"
#include "core/json_forms.h"
#include "core/json_write.h"
#include "core/state.h"
#include "diagnostics/build_info.h"
#include "diagnostics/fields.h"
#include "store/exports.h"
#include "store/journals.h"

namespace qc::diagnostics {

namespace {

constexpr const char* kCommandsTarget = "quenbrix_companion::commands::diagnostics";

// Recurses through the value and appends to one shared string. Members are sorted through
// pointers, so no subtree is copied; std::string compares bytes as unsigned, which gives the byte
// order. For example {"b":1,"a":[true,null]} comes out as {"a":[true,null],"b":1}.
void write_canonical(const Json& value, std::string& out) {
  if (value.is_object()) {
    std::vector<const std::pair<const std::string, Json>*> members;
    members.reserve(value.size());
    for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      // The key passes through dump() too, so that quotes and control characters in it are
      // escaped, and a key that is not UTF-8 throws as a value would.
      out += Json(members[i]->first).dump();
      out += ':';
      write_canonical(members[i]->second, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write_canonical(item, out);
    }
    out += ']';
  } else {
    out += value.dump();  // strict: text that is not UTF-8 throws
  }
}

// What the journals hold for the next bundle, read under one lock.
struct JournalRead {
  std::vector<std::int64_t> event_ids;
  std::vector<TypedDiagnosticEvent> events;
  std::optional<store::CrashEventRow> crash;
};

// An unavailable store or a failed event query gives an empty read, and the caller then builds a
// bundle without errors or crash. A failed crash query loses only the crash. events can be shorter
// than event_ids, so the two must not be paired by index.
JournalRead read_unacknowledged(AppState& state, std::int64_t now) {
  JournalRead read;
  auto db = lock_store(state);
  if (!db) return read;
  auto rows = store::list_unacknowledged_diagnostic_events(db->db(), now);
  if (!rows) return read;
  if (auto crash = store::newest_unacknowledged_crash(db->db(), now)) read.crash = std::move(*crash);
  for (const auto& row : *rows) {
    read.event_ids.push_back(row.id);
    // A subsystem word this build does not know stays out of the bundle; its row is still
    // acknowledged with the export.
    if (auto subsystem = parse_diagnostic_subsystem(row.subsystem)) read.events.push_back({*subsystem, row.code});
  }
  return read;
}

}  // namespace

Json diagnostic_events_to_json(const std::vector<TypedDiagnosticEvent>& events) {
  Json errors = Json::array();
  for (const auto& e : events) {
    Json item = Json::object();
    item["code"] = e.code;
    item["subsystem"] = std::string(name_of(e.subsystem));
    errors.push_back(std::move(item));
  }
  return errors;
}

// Without a crash the "crash" key is absent, not null, while "errors" is present even as an empty
// array. The categories name what has content: two events and no crash give ["app","errors"].
Json build_diagnostic_bundle(std::string_view version, std::string_view os, std::string_view build_sha,
                             const std::vector<TypedDiagnosticEvent>& events, const std::optional<CrashSummary>& crash,
                             std::uint64_t generated_at) {
  Json bundle = Json::object();
  Json app = Json::object();
  app["build_sha"] = std::string(build_sha);
  app["os"] = std::string(os);
  app["version"] = std::string(version);
  bundle["app"] = std::move(app);
  if (crash) {
    Json c = Json::object();
    c["location"] = crash->location;
    c["message_digest"] = crash->message_digest;
    c["panicked"] = true;
    bundle["crash"] = std::move(c);
  }
  bundle["errors"] = diagnostic_events_to_json(events);
  bundle["generated_at"] = generated_at;
  Json categories = Json::array({"app"});
  if (!events.empty()) categories.push_back("errors");
  if (crash) categories.push_back("crash");
  bundle["included_categories"] = std::move(categories);
  bundle["manuscript_text_included"] = false;
  bundle["redaction_version"] = kRedactionVersion;
  bundle["schema"] = kBundleSchema;
  return bundle;
}

// The text written before a throw is dropped with the local string, so a caller gets the whole
// document or an error. Only the JSON library's exceptions are turned into an error; others, such
// as running out of memory, pass through.
Result<std::string> canonical_json(const Json& value) {
  std::string out;
  try {
    write_canonical(value, out);
  } catch (const Json::exception&) {
    return fail(kBundleNotSerializable);
  }
  return out;
}

Result<std::string> bundle_digest(const Json& bundle) {
  auto text = canonical_json(bundle);
  if (!text) return text;
  return sha256_hex(*text);
}

std::string export_id_now() {
  // A clock set before 1970 gives a negative count, which is held at 0 and yields "diag-0", so the
  // id has no second minus sign.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return "diag-" + std::to_string(ns < 0 ? 0 : ns);
}

// A refused insert comes back as kInvalidDiagnosticEvent whatever the store's reason was; only a
// store that cannot be locked is told apart.
Status record_diagnostic_event(App& app, DiagnosticSubsystem subsystem, DiagnosticCode code) {
  auto db = lock_store(app.state());
  if (!db) return fail(kDiagnosticStoreUnavailable);
  auto inserted = store::insert_diagnostic_event(db->db(), name_of(subsystem), name_of(code), unix_seconds_now());
  if (!inserted) return fail(kInvalidDiagnosticEvent);
  return {};
}

Result<DiagnosticBundleExport> create_diagnostic_bundle(App& app, bool user_confirmed, bool /*include_full_paths*/) {
  if (!user_confirmed) return fail(kBundleNeedsConfirmation);
  const std::int64_t now = unix_seconds_now();
  const JournalRead read = read_unacknowledged(app.state(), now);

  std::optional<CrashSummary> crash;
  if (read.crash) crash = CrashSummary{read.crash->location, read.crash->digest};
  DiagnosticBundleExport result;
  result.bundle = build_diagnostic_bundle(kAppVersion, kOsWord, kBuildId, read.events, crash,
                                          static_cast<std::uint64_t>(unix_seconds_now()));

  // Events recorded since the first lock ended are not in read.event_ids, so this export does not
  // cover them and they stay for a later bundle. If the store is unavailable, the bundle is still
  // returned, without an export id.
  auto db = lock_store(app.state());
  if (!db) return result;
  auto categories = canonical_json(result.bundle["included_categories"]);
  auto digest = bundle_digest(result.bundle);
  if (!digest) return std::move(digest).take_error();
  // The literal true is the user's confirmation: an unconfirmed call returned at the top.
  auto recorded = store::record_diagnostic_export(db->db(), export_id_now(), true, categories ? *categories : "[]",
                                                  kRedactionVersion, read.event_ids,
                                                  read.crash ? std::optional(read.crash->id) : std::nullopt, *digest);
  // The bundle stays useful when it cannot be recorded, so this is a warning and not an error; the
  // empty export_id tells the caller that there is nothing to acknowledge later. Only the kind of
  // the error is logged.
  if (!recorded) {
    QC_LOG(LogLevel::Warn, kCommandsTarget,
           "failed to record diagnostic export: kind=" + error_kind_or_unknown(recorded.error().debug_description()));
    return result;
  }
  result.export_id = *recorded;
  return result;
}

Json diagnostic_bundle_export_json(const DiagnosticBundleExport& e) {
  Json out = Json::object();
  out["bundle"] = e.bundle;
  out["exportId"] = optional_text(e.export_id);
  return out;
}

}  // namespace qc::diagnostics
