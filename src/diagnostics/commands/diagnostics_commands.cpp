/*
 * Binds the diagnostics commands by name to thin lambdas over the functions that do the work. The
 * dispatcher hands each lambda the app and its typed arguments, and the lambda turns the outcome
 * into a JSON reply or passes the error on. Commands with nothing to report answer null through
 * null_or or directly. Apart from the store damage text, which is cleared once it is told, the
 * lambdas keep no state of their own.
 */
#include "diagnostics/commands/diagnostics_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "core/dispatcher.h"
#include "diagnostics/bundle.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/install_id.h"
#include "diagnostics/session.h"
#include "diagnostics/upload.h"

namespace qc::diagnostics {

namespace {

// Maps a Status to a reply: an error is moved out unchanged, success becomes JSON null.
Reply null_or(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

void register_debug_log_commands(Dispatcher& d) {
  d.bind("debug_log_enabled", [](App&) -> Reply { return Json(active_debug_log_path() != nullptr); });
  d.bind("debug_log_path", [](App&) -> Reply {
    const auto* path = active_debug_log_path();
    if (!path) return fail(kDebugLogNotEnabled);
    // A path may hold bytes that are not UTF-8, and the JSON library refuses to write such text,
    // so it is converted first.
    return Json(utf8_lossy(path->string()));
  });
  // Reports the marker on disk, whereas debug_log_enabled reports this run. The two differ after
  // set_debug_log_enabled, which changes only the marker.
  d.bind("debug_log_persisted_enabled", [](App& app) -> Reply { return Json(debug_log_marker_present(app)); });
  d.bind("set_debug_log_enabled", [](App& app, bool enabled) -> Reply {
    return null_or(set_debug_log_enabled(app.platform().app_data_dir(), enabled));
  });
  d.bind("append_frontend_log",
         [](App&, std::string level, std::string code, std::optional<std::int64_t> num) -> Reply {
           // A level or code that is not on the lists is dropped without an error, so the
           // interface gets null either way.
           append_frontend_log(level, code, num);
           return Json(nullptr);
         });
}

void register_session_commands(Dispatcher& d) {
  d.bind("take_previous_run_outcome", [](App& app) -> Reply {
    auto outcome = take_previous_run_outcome(app);
    if (!outcome) return std::move(outcome).take_error();
    // Told once: a reload of the window after the writer linked again must not repeat it.
    std::string store_damage;
    // The swap reads and clears the text in one step under its lock. It comes after the error
    // return, so a failed call leaves the text in place for the next one.
    std::swap(store_damage, *app.state().store_damage.lock());
    return previous_run_outcome_json(answered_outcome(*outcome), store_damage);
  });
  d.bind("mark_session_clean", [](App& app) -> Reply { return null_or(mark_session_clean(app)); });
  d.bind("reopen_session_marker", [](App& app) -> Reply { return null_or(reopen_session_marker(app)); });
  d.bind("updater_identity", [](App& app) -> Reply {
    auto identity = updater_identity(app.platform().app_data_dir());
    if (!identity) return std::move(identity).take_error();
    return updater_identity_json(*identity);
  });
}

void register_bundle_commands(Dispatcher& d) {
  d.bind("record_diagnostic_event", [](App& app, DiagnosticSubsystem subsystem, DiagnosticCode code) -> Reply {
    return null_or(record_diagnostic_event(app, subsystem, code));
  });
  d.bind("create_diagnostic_bundle", [](App& app, bool user_confirmed, bool include_full_paths) -> Reply {
    auto created = create_diagnostic_bundle(app, user_confirmed, include_full_paths);
    if (!created) return std::move(created).take_error();
    return diagnostic_bundle_export_json(*created);
  });
  d.bind("prepare_diagnostic_upload", [](App&, Json bundle, bool user_confirmed) -> Reply {
    return prepare_diagnostic_upload(bundle, user_confirmed);
  });
  d.bind("acknowledge_diagnostic_export", [](App& app, std::string export_id, Json bundle) -> Reply {
    return null_or(acknowledge_diagnostic_export(app, export_id, bundle));
  });
}

}  // namespace

void register_diagnostics_commands(Dispatcher& dispatcher) {
  register_debug_log_commands(dispatcher);
  register_session_commands(dispatcher);
  register_bundle_commands(dispatcher);
}

}  // namespace qc::diagnostics
