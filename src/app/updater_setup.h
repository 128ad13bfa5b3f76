#pragma once
// Where the program's updater settings come from: the built-in configuration only, so the program
// can never be pointed at another server. Nothing here reads the environment.
#include "diagnostics/updater.h"

namespace qc::app {

diagnostics::UpdaterConfig program_updater_config();

}  // namespace qc::app
