#pragma once
// The composition root: the one start-up path of the program and of companion-devtool. Only the
// desktop backend they pass in differs.
#include <functional>
#include <memory>

#include "common/result.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/state.h"
#include "platform/platform.h"

namespace qc::app {

// Everything that lives for the whole run, in the order it is built.
struct Application {
  explicit Application(platform::Platform& platform);
  ~Application();  // stops the runtime before the dispatcher its tasks call goes
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppState state;  // created with its four parts empty, never replaced
  App app;
  Dispatcher dispatcher;
};

// Builds the application and registers the command handler and the exit step on the backend.
std::unique_ptr<Application> assemble(platform::Platform& platform);

// The setup hook: runs once the event loop is ready and the window "main" exists. An error ends
// start-up.
Status setup_app(App& app);

// The exit step: runs on the loop's exit event.
void on_app_exit(App& app);

// Runs the program on the backend: creates the configured main window, runs the setup hook, then
// `after_setup` (on the user-interface thread), then the event loop until exit. A failed setup
// prints its text and ends with exit code 101.
int run_application(platform::Platform& platform, const std::function<void(Application&)>& after_setup = {});

}  // namespace qc::app
