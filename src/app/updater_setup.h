#pragma once
// Where the program's updater settings come from: the built-in configuration only, so the program
// can never be pointed at another server. Nothing here reads the environment; only an end-to-end
// build's embedded configuration names a loopback release server and the authority behind it.
#include "diagnostics/updater.h"

namespace qc::app {

diagnostics::UpdaterConfig program_updater_config();

}  // namespace qc::app
