#pragma once
// Where the updater's settings come from: the configuration for the program, which can never be
// pointed at another server; the environment as well for companion-devtool, which is never
// installed for users, so tests can point it at a loopback server with their own key.
#include "diagnostics/updater.h"

namespace qc::app {

diagnostics::UpdaterConfig program_updater_config();

// The program's settings, with QC_DEVTOOL_RELEASE_ENDPOINT, QC_DEVTOOL_UPDATER_PUBKEY and
// QC_DEVTOOL_CA_FILE taking their place when set.
diagnostics::UpdaterConfig devtool_updater_config();

}  // namespace qc::app
