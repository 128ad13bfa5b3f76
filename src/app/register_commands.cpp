#include "app/register_commands.h"

#include "app/store_commands.h"
#include "core/core_commands.h"
#include "core/dispatcher.h"
#include "diagnostics/commands/diagnostics_commands.h"
#include "readers/commands/parse_fdx.h"
#include "readers/commands/parse_scrivener.h"
#include "sync/commands/account_commands.h"
#include "sync/commands/identity_commands.h"
#include "watch/commands/watch_commands.h"

namespace qc::app {

// One line per subsystem; each binds its own bodies from its own folder.
void register_commands(Dispatcher& dispatcher) {
  register_core_commands(dispatcher);
  register_store_commands(dispatcher);
  readers::register_fdx_commands(dispatcher);
  readers::register_scrivener_commands(dispatcher);
  watch::register_watch_commands(dispatcher);
  sync::register_identity_commands(dispatcher);
  sync::register_account_commands(dispatcher);
  diagnostics::register_diagnostics_commands(dispatcher);
}

}  // namespace qc::app
