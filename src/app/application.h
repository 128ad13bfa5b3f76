#pragma once
// The composition root: the one start-up path of the program and of companion-devtool. Only the
// desktop backend and the `Parts` they pass in differ.
#include <functional>
#include <memory>

#include "app/updater_setup.h"
#include "common/result.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/state.h"
#include "env/env.h"
#include "platform/platform.h"

namespace qc::app {

// What a run chooses besides the desktop backend: the machine every subsystem reaches (companion-
// devtool moves its clock) and where the updater looks.
struct Parts {
  Env env = machine_env();
  diagnostics::UpdaterConfig updater = program_updater_config();
};

// Everything that lives for the whole run, in the order it is built.
struct Application {
  Application(platform::Platform& platform, Env env);
  ~Application();  // stops the runtime before the dispatcher its tasks call goes
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppState state;  // created with its four parts empty, never replaced
  App app;
  Dispatcher dispatcher;
};

// Builds the application and every subsystem's long-lived parts over `parts.env`, binds their
// commands, and registers the command handler and the exit step on the backend.
std::unique_ptr<Application> assemble(platform::Platform& platform, Parts parts = {});

// The setup hook: runs once the event loop is ready and the window "main" exists. An error ends
// start-up.
Status setup_app(App& app);

// The exit step: runs on the loop's exit event.
void on_app_exit(App& app);

// Runs the program on the backend: creates the configured main window, runs the setup hook, then
// `after_setup` (on the user-interface thread), then the event loop until exit. A failed setup
// prints its text and ends with exit code 101.
int run_application(platform::Platform& platform, Parts parts,
                    const std::function<void(Application&)>& after_setup = {});
int run_application(platform::Platform& platform, const std::function<void(Application&)>& after_setup = {});

}  // namespace qc::app
