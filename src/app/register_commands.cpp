#include "app/register_commands.h"

#include "core/core_commands.h"
#include "core/dispatcher.h"

namespace qc::app {

// One line per subsystem; each binds its own bodies from its own folder.
void register_commands(Dispatcher& dispatcher) {
  register_core_commands(dispatcher);
}

}  // namespace qc::app
