/*
 * Works out how the previous run ended from two marker files in the app data folder, and leaves a
 * fresh session marker for the current run. The crash marker is decoded first and wins; a session
 * marker with another process id counts as an abnormal exit only when there is no usable crash
 * line. The outcome goes to the crash journal, then the session marker is rewritten and the caller
 * gets the outcome to pass on. A clean exit removes the session marker, and reopening writes it
 * again without evaluating anything.
 */
#include "diagnostics/session.h"

#include <unistd.h>

#include "common/utf8.h"
#include "core/app.h"
#include "core/state.h"
#include "diagnostics/crash.h"
#include "diagnostics/fields.h"
#include "diagnostics/private_files.h"
#include "platform/app_data.h"
#include "store/journals.h"

namespace qc::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknown = "unknown";
constexpr const char* kZeroDigest = "0000000000000000";

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits at the first colon, so a second one fails the digit test, as in "x:1:2". Both sides must
// be non-empty and the whole at most 64 bytes.
bool valid_location(std::string_view location) {
  if (location.empty() || location.size() > 64) return false;
  const std::size_t colon = location.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == location.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!location_name_char(location[i])) return false;
  }
  for (std::size_t i = colon + 1; i < location.size(); ++i) {
    if (!digit(location[i])) return false;
  }
  return true;
}

bool valid_app_version(std::string_view version) {
  if (version.empty() || version.size() > 32) return false;
  for (char c : version) {
    if (!location_name_char(c) && c != '+') return false;
  }
  return true;
}

bool known_crash_kind(std::string_view kind) {
  for (const char* word : store::kCrashKindWords) {
    if (kind == word) return true;
  }
  return false;
}

bool trim_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && trim_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && trim_char(s.back())) s.remove_suffix(1);
  return s;
}

// The journal takes the row, or the marker stays for a later evaluation to record.
bool record_crash(AppState& state, const CrashRecord& outcome) {
  auto db = lock_store(state);
  if (!db) return false;
  auto inserted = store::insert_crash_event(db->db(), outcome.kind, outcome.location, outcome.app_version,
                                            outcome.digest, unix_seconds_now());
  return static_cast<bool>(inserted);
}

}  // namespace

std::optional<PreviousRunOutcome> answered_outcome(const std::optional<CrashRecord>& outcome) {
  if (!outcome) return std::nullopt;
  return PreviousRunOutcome{outcome->kind, outcome->location, outcome->app_version};
}

CrashRecord abnormal_exit_outcome() { return {"abnormal_exit", kUnknown, kUnknown, kZeroDigest}; }

CrashRecord normalise_crash_marker_line(std::string_view line) {
  std::string_view fields[4];
  std::size_t count = 0;
  // Missing fields stay empty views and fail their checks below, so a line holding only a kind
  // still gives a full record. A fourth tab ends the digest, and what follows it is ignored.
  while (count < 4) {
    const std::size_t tab = line.find('\t');
    fields[count++] = line.substr(0, tab);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  CrashRecord r;
  r.kind = known_crash_kind(fields[0]) ? std::string(fields[0]) : "other";
  r.location = valid_location(fields[1]) ? std::string(fields[1]) : kUnknown;
  r.app_version = valid_app_version(fields[2]) ? std::string(fields[2]) : kUnknown;
  bool hex = fields[3].size() == 16;
  for (char c : fields[3]) hex = hex && hex_digit(c);
  if (hex) {
    r.digest = std::string(fields[3]);
    // Upper-case digits are folded so that one digest has one spelling in the journal: "AB"
    // becomes "ab".
    for (char& c : r.digest) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    r.digest = kZeroDigest;
  }
  return r;
}

Result<MarkerPaths> session_marker_paths(App& app) {
  const auto folder = app.platform().app_data_dir();
  if (!folder) return fail(std::string("no app data dir: ") + kNoAppDataReason);
  return MarkerPaths{*folder / kCrashMarkerName, *folder / kSessionMarkerName};
}

Status write_marker_file(const fs::path& path, std::string_view bytes) {
  if (auto error = platform::make_private_dir(path.parent_path())) {
    return fail("cannot create app data dir: " + error.message());
  }
  if (auto error = write_private_file(path, bytes, WriteMode::Replace)) {
    return fail("cannot open session marker: " + error.message());
  }
  return {};
}

Status remove_marker_file(const fs::path& path) {
  if (auto error = remove_file_if_present(path)) return fail("cannot clear session marker: " + error.message());
  return {};
}

// Reading also resets: the session marker ends up holding process_id, so a second call in the same
// run finds its own id and reports no abnormal exit.
Result<std::optional<CrashRecord>> read_previous_run_outcome(const fs::path& crash_marker,
                                                             const fs::path& session_marker,
                                                             std::string_view process_id, AppState& state) {
  std::optional<std::string> crash_text = read_whole_file(crash_marker);
  // Text that is not valid UTF-8 is dropped whole, and the ending is then judged by the session
  // marker alone.
  if (crash_text && !utf8_valid(*crash_text)) crash_text.reset();
  bool abnormal = false;
  // The same id means another evaluation within one run; a different one was left by a run that
  // did not remove it. With "4120" on disk and process 4188 the flag is set; without a marker it
  // stays false.
  if (const auto session = read_whole_file(session_marker)) abnormal = trim(*session) != trim(process_id);

  std::optional<CrashRecord> outcome;
  if (crash_text) {
    std::string_view first(*crash_text);
    // A marker without a newline is taken whole, because substr accepts npos as its length.
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    while (!first.empty() && trim_char(first.back())) first.remove_suffix(1);
    if (!first.empty()) outcome = normalise_crash_marker_line(first);
  }
  if (!outcome && abnormal) outcome = abnormal_exit_outcome();

  // A crash marker that gave no outcome, such as one with an empty first line, has nothing to
  // record and is removed at once instead of being read again at the next load.
  if (!outcome) {
    (void)remove_file_if_present(crash_marker);
  } else if (record_crash(state, *outcome)) {
    (void)remove_file_if_present(crash_marker);
  }

  if (auto removed = remove_marker_file(session_marker); !removed) return std::move(removed).take_error();
  if (auto written = write_marker_file(session_marker, process_id); !written) return std::move(written).take_error();
  return outcome;
}

Result<std::optional<CrashRecord>> take_previous_run_outcome(App& app) {
  auto paths = session_marker_paths(app);
  if (!paths) return std::move(paths).take_error();
  auto outcome =
      read_previous_run_outcome(paths->crash_marker, paths->session_marker, std::to_string(::getpid()), app.state());
  // The old log is cleared only after a successful evaluation; its folder is the crash marker's
  // parent.
  if (!outcome) return outcome;
  remove_legacy_crash_log(paths->crash_marker.parent_path());
  return outcome;
}

// Leaves the crash marker alone, so a crash noted earlier in the run can still be found by the
// next evaluation.
Status mark_session_clean(App& app) {
  auto paths = session_marker_paths(app);
  if (!paths) return std::move(paths).take_error();
  return remove_marker_file(paths->session_marker);
}

// Serves a run that goes on after mark_session_clean: without the marker, a later abnormal end
// would go unnoticed unless a crash marker was left.
Status reopen_session_marker(App& app) {
  auto paths = session_marker_paths(app);
  if (!paths) return std::move(paths).take_error();
  return write_marker_file(paths->session_marker, std::to_string(::getpid()));
}

void remove_legacy_crash_log(const fs::path& folder) { (void)remove_file_if_present(folder / kLegacyCrashLogName); }

Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& o) {
  if (!o) return nullptr;
  Json out = Json::object();
  out["kind"] = o->kind;
  out["location"] = o->location;
  out["app_version"] = o->app_version;
  return out;
}

Json previous_run_outcome_json(const std::optional<PreviousRunOutcome>& o, std::string_view store_damage) {
  // An empty word falls back to the short form, where a clean previous run is plain null rather
  // than an object.
  if (store_damage.empty()) return previous_run_outcome_json(o);
  Json out = Json::object();
  out["kind"] = o ? Json(o->kind) : Json(nullptr);
  out["location"] = o ? Json(o->location) : Json(nullptr);
  out["app_version"] = o ? Json(o->app_version) : Json(nullptr);
  out["store_damage"] = std::string(store_damage);
  return out;
}

}  // namespace qc::diagnostics
