#pragma once
// A small application on the headless desktop, for tests that call commands.
#include <memory>
#include <string>

#include "core/app.h"
#include "core/core_commands.h"
#include "core/dispatcher.h"
#include "core/state.h"
#include "env/env.h"
#include "platform/headless/headless_platform.h"

namespace qc::testing {

// The machine's environment with the test's file system.
inline Env env_with_file_system(std::shared_ptr<const FileSystem> fs) {
  Env env = machine_env();
  env.fs = std::move(fs);
  return env;
}

struct Harness {
  platform::HeadlessPlatform desktop;
  AppState state;
  App app;
  Dispatcher dispatcher{app};

  explicit Harness(bool with_core_commands = true, Env env = machine_env()) : app(desktop, state, std::move(env)) {
    if (with_core_commands) register_core_commands(dispatcher);
    desktop.set_command_handler(dispatcher.handler());
  }

  ~Harness() { app.stop_tasks(); }

  platform::Answer call(const std::string& name, Json args = Json::object(), std::string window = "main") {
    return desktop.invoke_and_wait(name, std::move(args), std::move(window));
  }
  // The answer as the web view would see it: "ok <json>" or "err <json>".
  std::string line(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    return (a.ok ? "ok " : "err ") + a.value.dump();
  }
};

}  // namespace qc::testing
