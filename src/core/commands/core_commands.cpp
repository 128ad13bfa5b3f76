#include "core/core_commands.h"

#include "core/dispatcher.h"
#include "core/result_forms.h"
#include "core/settings_access.h"
#include "core/sync_jobs.h"

namespace qc {

void register_core_commands(Dispatcher& d) {
  d.bind("begin_account_transition", [](App& app) -> Reply {
    auto t = begin_account_transition(app.state());
    if (!t) return std::move(t).take_error();
    return account_transition_json(*t);
  });

  d.bind("get_account_transition_epoch", [](App& app) -> Reply {
    auto epoch = get_account_transition_epoch(app.state());
    if (!epoch) return std::move(epoch).take_error();
    return Json(*epoch);
  });

  d.bind("get_floating_window", [](App& app) -> Reply {
    const auto value = read_setting(app, "floating_window");
    return Json(value.has_value() && *value == "1");
  });

  d.bind("sync_to_quenbrix", [](App& app, std::string project_path, std::string /*api_url: read, never used*/,
                                 SourceScope scope, std::optional<std::string> destination_project_id,
                                 std::uint64_t transition_epoch) -> Reply {
    if (auto checked = check_sync_arguments(scope, destination_project_id); !checked) {
      return std::move(checked).take_error();
    }
    auto services = app.services().get<SyncServices>();
    if (!services) return fail(not_built_yet("sync_to_quenbrix"));
    auto result = run_sync_job(app, *services,
                               SyncJobInput{std::move(project_path), std::move(scope),
                                            std::move(destination_project_id), transition_epoch});
    if (!result) return std::move(result).take_error();
    return sync_result_json(*result);
  });

  d.bind("scan_source_for_changes", [](App& app, std::string project_path) -> Reply {
    auto services = app.services().get<SyncServices>();
    if (!services) return fail(not_built_yet("scan_source_for_changes"));
    auto status = run_scan_job(app, *services, project_path);
    if (!status) return std::move(status).take_error();
    return Json(name_of(*status));
  });
}

}  // namespace qc
