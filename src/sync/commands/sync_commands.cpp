/*
 * The sync and the scan run as jobs over the shared steps, while the other handlers make one call
 * on the app state and turn its result into a reply. Arguments arrive by value, so strings can be
 * moved into the input records. The lambdas copy the shared pointers they need, which keeps the
 * steps and the identity environment alive as long as the dispatcher keeps the handlers.
 */
#include "sync/commands/sync_commands.h"

#include "core/dispatcher.h"
#include "sync/sync_completion.h"
#include "sync/sync_forms.h"
#include "sync/sync_job.h"
#include "sync/unit_mappings.h"

namespace qc::sync {

void register_sync_commands(Dispatcher& d, std::shared_ptr<IdentityEnv> identity, std::shared_ptr<SyncSteps> steps) {
  d.bind("sync_to_quenbrix",
         [steps](App& app, std::string project_path, std::string /*api_url: read, never used*/, SourceScope scope,
                 std::optional<std::string> destination_project_id, std::uint64_t transition_epoch,
                 std::optional<bool> retry_now) -> Reply {
           // This must come before the moves below: a refused scope and destination end the
           // command before the job starts.
           if (auto checked = check_sync_arguments(scope, destination_project_id); !checked) {
             return std::move(checked).take_error();
           }
           // An absent `retry_now` counts as false. The path, scope and destination are moved from
           // here on and must not be read again.
           auto result =
               run_sync_job(app, *steps,
                            SyncJobInput{std::move(project_path), std::move(scope), std::move(destination_project_id),
                                         transition_epoch, retry_now.value_or(false)});
           if (!result) return std::move(result).take_error();
           return sync_result_json(*result);
         });

  d.bind("scan_source_for_changes", [steps](App& app, std::string project_path) -> Reply {
    auto status = run_scan_job(app, *steps, project_path);
    // A failed scan answers its error; otherwise the status goes out by name, as a JSON string.
    if (!status) return std::move(status).take_error();
    return Json(name_of(*status));
  });

  d.bind("mark_sync_complete",
         [identity](App& app, std::string project_path, bool accepted, std::optional<std::string> error,
                    std::optional<std::vector<std::string>> failed_unit_ids, std::uint64_t transition_epoch) -> Reply {
           // An omitted list of failed units and an empty one both arrive as an empty vector. The
           // error stays optional, so its absence is still visible to the completion.
           return reply_with(
               mark_sync_complete(
                   app.state(), *identity,
                   SyncCompletion{std::move(project_path), accepted, std::move(error),
                                  std::move(failed_unit_ids).value_or(std::vector<std::string>{}), transition_epoch}),
               sync_status_json);
         });

  d.bind("get_sync_status",
         [](App& app) -> Reply { return reply_with(get_sync_status(app.state()), sync_status_json); });

  d.bind("record_unit_mapping",
         [identity](App& app, std::string project_path, std::string external_id, std::string document_id,
                    std::string version, std::optional<std::string> destination_project_id,
                    std::uint64_t transition_epoch) -> Reply {
           // The destination is handed on as an optional, so a mapping without one is not given a
           // default here.
           auto recorded = record_unit_mapping(
               app.state(), *identity,
               UnitMappingWrite{std::move(project_path), std::move(external_id), std::move(document_id),
                                std::move(version), std::move(destination_project_id), transition_epoch});
           return reply_with(std::move(recorded), plain_json);
         });

  d.bind("get_unit_mapping", [identity](App& app, std::string project_path, std::string external_id) -> Reply {
    return reply_with(get_unit_mapping(app.state(), *identity, project_path, external_id),
                      [](const auto& mapping) { return mapping ? unit_mapping_json(*mapping) : Json(nullptr); });
  });

  d.bind("resolve_external_id", [identity](App& app, std::string project_path, std::string document_id) -> Reply {
    // Only the optional is tested: no match gives null, while a match is sent as a string whatever
    // its text.
    return reply_with(resolve_external_id(app.state(), *identity, project_path, document_id),
                      [](const auto& external_id) { return external_id ? Json(*external_id) : Json(nullptr); });
  });

  d.bind("mark_canon_version_changed",
         [](App& app, std::string canon_version, std::uint64_t transition_epoch) -> Reply {
           return reply_with(mark_canon_version_changed(app.state(), canon_version, transition_epoch), plain_json);
         });
}

}  // namespace qc::sync
