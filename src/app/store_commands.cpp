/*
 * Binds the command that marks validation stale for a canon version in the metadata store.
 */
#include "app/store_commands.h"

#include "core/dispatcher.h"
#include "core/state.h"
#include "store/exports.h"

namespace qc::app {

void register_store_commands(Dispatcher& d) {
  d.bind("mark_canon_version_changed",
         [](App& app, std::string canon_version, std::uint64_t transition_epoch) -> Reply {
           // Taken before the store lock and, being declared first, released after it; if either
           // fails, its error is the reply and nothing is marked.
           auto guard = account_transition_guard(app.state(), transition_epoch);
           if (!guard) return std::move(guard).take_error();
           auto store = lock_store(app.state());
           if (!store) return std::move(store).take_error();
           auto marked = store::mark_validation_stale(store->db(), canon_version);
           if (!marked) return fail(marked.error().text());
           return Json(static_cast<std::uint64_t>(*marked));
         });
}

}  // namespace qc::app
