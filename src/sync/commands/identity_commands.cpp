#include "sync/commands/identity_commands.h"

#include "core/dispatcher.h"
#include "core/result_forms.h"
#include "sync/identity_bodies.h"

namespace qc::sync {

void register_identity_commands(Dispatcher& d) {
  d.bind("get_identity_conflict", [](App& app, std::string project_path, std::uint64_t epoch) -> Reply {
    auto r = get_identity_conflict(app.state(), *identity_env(app), project_path, epoch);
    if (!r) return std::move(r).take_error();
    return *r ? identity_conflict_json(**r) : Json(nullptr);
  });
  d.bind("resolve_identity_conflict",
         [](App& app, std::string project_path, std::string choice, std::uint64_t epoch) -> Reply {
           auto r = resolve_identity_conflict(app.state(), *identity_env(app), project_path, choice, epoch);
           if (!r) return std::move(r).take_error();
           return Json(*r);
         });
  d.bind("relink_source",
         [](App& app, std::string original_path, std::string new_path, std::uint64_t epoch) -> Reply {
           auto r = relink_source(app.state(), *identity_env(app), original_path, new_path, epoch);
           if (!r) return std::move(r).take_error();
           return Json(*r);
         });
  d.bind("mark_source_recovered", [](App& app, std::string original_path, std::uint64_t epoch) -> Reply {
    auto r = mark_source_recovered(app.state(), *identity_env(app), original_path, epoch);
    if (!r) return std::move(r).take_error();
    return Json(*r);
  });
  d.bind("mark_source_needs_relink", [](App& app, std::string original_path, std::uint64_t epoch) -> Reply {
    auto r = mark_source_needs_relink(app.state(), *identity_env(app), original_path, epoch);
    if (!r) return std::move(r).take_error();
    return Json(nullptr);
  });
}

}  // namespace qc::sync
