/*
 * Each handler passes its arguments to one call on the app state and turns the result into a
 * reply; no lock is taken here. The lambdas copy the shared pointer to the identity environment,
 * so it stays alive as long as the dispatcher keeps them.
 */
#include "sync/commands/identity_commands.h"

#include "core/dispatcher.h"
#include "sync/identity_bodies.h"
#include "sync/sync_forms.h"

namespace qc::sync {

void register_identity_commands(Dispatcher& d, std::shared_ptr<IdentityEnv> identity) {
  d.bind("get_identity_conflict", [identity](App& app, std::string project_path, std::uint64_t epoch) -> Reply {
    // An empty optional is a successful answer, sent as JSON null, so a path without a conflict
    // differs from a call that failed.
    return reply_with(get_identity_conflict(app.state(), *identity, project_path, epoch), [](const auto& conflict) {
      return conflict ? identity_conflict_json(*conflict) : Json(nullptr);
    });
  });
  d.bind("resolve_identity_conflict",
         [identity](App& app, std::string project_path, std::string choice, std::uint64_t epoch) -> Reply {
           return reply_with(resolve_identity_conflict(app.state(), *identity, project_path, choice, epoch),
                             plain_json);
         });
  d.bind("relink_source",
         [identity](App& app, std::string original_path, std::string new_path, std::uint64_t epoch) -> Reply {
           return reply_with(relink_source(app.state(), *identity, original_path, new_path, epoch), plain_json);
         });
  d.bind("mark_source_recovered", [identity](App& app, std::string original_path, std::uint64_t epoch) -> Reply {
    return reply_with(mark_source_recovered(app.state(), *identity, original_path, epoch), plain_json);
  });
  d.bind("mark_source_needs_relink", [identity](App& app, std::string original_path, std::uint64_t epoch) -> Reply {
    return reply_null(mark_source_needs_relink(app.state(), *identity, original_path, epoch));
  });
}

}  // namespace qc::sync
