/*
 * Binds two commands whose bodies take only the App, run an account-transition call on its state,
 * and answer with that call's error or the JSON of its value.
 */
#include "core/core_commands.h"

#include "core/dispatcher.h"
#include "core/result_forms.h"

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
}

}  // namespace qc
