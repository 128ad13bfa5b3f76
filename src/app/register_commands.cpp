/*
 * Hands one dispatcher to each subsystem's registration function in turn, together with the shared
 * parts its command bodies work on. It builds nothing itself: the parts come from the caller and
 * are passed through as they are.
 */
#include "app/register_commands.h"

#include "core/core_commands.h"
#include "core/dispatcher.h"
#include "desktop/commands/desktop_commands.h"
#include "diagnostics/commands/diagnostics_commands.h"
#include "diagnostics/commands/update_commands.h"
#include "readers/commands/parse_fdx.h"
#include "readers/commands/parse_scrivener.h"
#include "sync/commands/account_commands.h"
#include "sync/commands/identity_commands.h"
#include "sync/commands/sync_commands.h"
#include "watch/commands/watch_commands.h"

namespace qc::app {

// One line per subsystem; each binds its own bodies from its own folder.
void register_commands(Dispatcher& dispatcher, const CommandParts& parts) {
  register_core_commands(dispatcher);
  readers::register_fdx_commands(dispatcher);
  readers::register_scrivener_commands(dispatcher);
  // No pointer in `parts` is checked here; assemble() fills all five before it calls.
  watch::register_watch_commands(dispatcher, parts.watch);
  sync::register_identity_commands(dispatcher, parts.identity);
  sync::register_account_commands(dispatcher, parts.credentials, parts.identity);
  // assemble() builds `sync_steps` over this same identity object, so the two must stay a matching
  // pair.
  sync::register_sync_commands(dispatcher, parts.identity, parts.sync_steps);
  diagnostics::register_diagnostics_commands(dispatcher);
  desktop::register_desktop_commands(dispatcher);
  diagnostics::register_update_commands(dispatcher, parts.updater);
}

}  // namespace qc::app
