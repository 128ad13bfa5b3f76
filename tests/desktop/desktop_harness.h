/*
 * Lets a test run desktop commands by name, as the web view would, and then look at windows,
 * events and stored settings. Calls go from the headless desktop through its command handler to
 * the dispatcher and on to the app, which shares the state and the clock with the test.
 */
#pragma once
// The desktop commands on the headless desktop with a real store in a temp folder and a clock the
// test moves.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/state.h"
#include "desktop/commands/desktop_commands.h"
#include "desktop/surfaces.h"
#include "env/clock.h"
#include "env/env.h"
#include "kit/temp_folder.h"
#include "platform/headless/headless_platform.h"
#include "store/settings.h"
#include "store/setup.h"
#include "testing/manual_clock.h"

namespace qc::desktop::test {

using qc::testing::ManualClock;

// The machine's environment with the test's clock.
inline Env env_with_clock(std::shared_ptr<Clock> clock) {
  Env env = machine_env();
  env.clock = std::move(clock);
  return env;
}

// Member order matters: the app is built from desktop, state and clock, and the dispatcher from
// the app.
struct Harness {
  platform::HeadlessPlatform desktop;
  AppState state;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  App app{desktop, state, env_with_clock(clock)};
  Dispatcher dispatcher{app};
  qc::testing::TempFolder temp{"qc-desktop"};
  const std::filesystem::path folder = temp.path();

  explicit Harness(bool with_store = true) {
    install_surfaces(app);
    register_desktop_commands(dispatcher);
    desktop.set_command_handler(dispatcher.handler());
    if (with_store) {
      auto db = store::open_store_for_setup(folder);
      if (db) *state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
    }
  }
  ~Harness() {
    // The destructor body runs before the members are destroyed, so threads and tasks that use the
    // app end while it still exists.
    stop_surface_threads(app);
    app.stop_tasks();
  }

  platform::Answer call(const std::string& name, Json args = Json::object(), std::string window = "main") {
    return desktop.invoke_and_wait(name, std::move(args), std::move(window));
  }
  // The answer as the web view would see it: "ok <json>" or "err <json>".
  std::string line(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    return (a.ok ? "ok " : "err ") + a.value.dump();
  }

  // No store, a failed read and a key never stored all answer nothing; a stored empty text comes
  // back as an empty string.
  std::optional<std::string> setting(const std::string& key) {
    auto lock = state.db.lock();
    if (!*lock) return std::nullopt;
    auto v = store::settings_get(**lock, key);
    return v ? *v : std::nullopt;
  }
  // Call this on a harness with a store; unlike setting, it has no branch for a missing one.
  void put(const std::string& key, const std::string& value) {
    auto lock = state.db.lock();
    (void)store::settings_put(**lock, key, value);
  }
};

// Collects the log records written while it lives.
struct LogCapture {
  struct Record {
    LogLevel level;
    std::string target, message;
  };
  std::shared_ptr<std::vector<Record>> records = std::make_shared<std::vector<Record>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  LogCapture() {
    // The sink holds its own shared pointers, so the list and mutex outlive this object if a log
    // call is still running.
    auto r = records;
    auto m = mutex;
    set_log_sink([r, m](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard<std::mutex> lock(*m);
      r->push_back({level, std::string(target), std::string(message)});
    });
  }
  // This installs an empty sink and does not bring back an earlier one, so captures can't be
  // nested.
  ~LogCapture() { set_log_sink({}); }
  std::vector<Record> all() {
    std::lock_guard<std::mutex> lock(*mutex);
    return *records;
  }
};

}  // namespace qc::desktop::test
