#include "core/core_commands.h"

#include "common/log.h"
#include "core/dispatcher.h"
#include "core/result_forms.h"
#include "core/settings_access.h"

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

  // The debug-log target is set at most once, at start-up, when the debug log is switched on.
  d.bind("debug_log_enabled", [](App&) -> Reply { return Json(log_enabled()); });
}

}  // namespace qc
