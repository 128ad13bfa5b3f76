#pragma once
// The update check command and the self-update extension that both desktop backends serve as the
// framework commands "plugin:updater|check", "download", "install" and "download_and_install".
#include <memory>

#include "diagnostics/updater.h"
#include "platform/platform.h"

namespace qc {
class App;
class Dispatcher;
}  // namespace qc

namespace qc::diagnostics {

// The check runs on `updater`; none answers "updater is not available".
void register_update_commands(Dispatcher& dispatcher, std::shared_ptr<Updater> updater);

// Makes the updater and gives its extension to the desktop backend; the commands get the updater
// it answers. Network work runs on the blocking pool; answers reach the user-interface thread. A
// finished install restarts the program through the platform's restart, as
// "plugin:process|restart" does.
std::shared_ptr<Updater> install_updater(App& app, UpdaterConfig config, HttpsGet get = https_get);

}  // namespace qc::diagnostics
