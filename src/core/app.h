#pragma once
// The application handle: what every command body and callback reaches. It gives the desktop seam,
// the machine (file system, clock, prober) the composition root made for the run, the shared state
// and the async runtime.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/state.h"
#include "core/task_pool.h"
#include "env/env.h"
#include "platform/platform.h"

namespace qc {

namespace desktop {
struct Surfaces;
}

// Called when a body ends by an exception, before its command answers (the panic hook's side).
using PanicReporter = std::function<void(std::string_view task, std::string_view message)>;

// The platform as detached threads (the watchers) reach it. Such a thread may emit while the
// program quits, after the App and the platform are gone, so it holds this shared cell rather than
// the platform: the App severs it on its way out, waiting for an emit in progress, and every later
// emit is dropped.
class PlatformLink {
 public:
  explicit PlatformLink(platform::Platform& platform) : platform_(&platform) {}
  void emit_all(const std::string& event, const Json& payload);
  void sever();

 private:
  std::mutex mutex_;
  platform::Platform* platform_;
};

class App {
 public:
  App(platform::Platform& platform, AppState& state, Env env = machine_env());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Platform& platform() { return platform_; }
  std::shared_ptr<PlatformLink> platform_link() const { return link_; }
  AppState& state() { return state_; }
  const Env& env() const { return env_; }
  Runtime& runtime() { return *runtime_; }
  // Lets the running tasks finish and drops the queued ones. Whoever owns what the tasks use (the
  // dispatcher) calls it before that goes away; after it no task may be spawned.
  void stop_tasks() { runtime_.reset(); }
  // The desktop surfaces' state (desktop/surfaces.h), which the tray, window and notice callbacks
  // reach through the App they are handed. The composition root sets it once, before anything
  // runs; the core holds it without knowing what it is, being below the desktop.
  void set_surfaces(std::shared_ptr<desktop::Surfaces> surfaces) { surfaces_ = std::move(surfaces); }
  desktop::Surfaces& surfaces() const { return *surfaces_; }

  // Events. Payloads that cannot be written (text that is not valid UTF-8) are dropped, like any
  // event that cannot be delivered; the sender is not told.
  void emit_all(const std::string& event, const Json& payload);
  void emit_to(const std::string& window, const std::string& event, const Json& payload);

  void set_panic_reporter(PanicReporter reporter) { panic_reporter_ = std::move(reporter); }
  void report_panic(std::string_view task, std::string_view message) const;

 private:
  platform::Platform& platform_;
  std::shared_ptr<PlatformLink> link_;
  AppState& state_;
  const Env env_;
  std::shared_ptr<desktop::Surfaces> surfaces_;
  PanicReporter panic_reporter_;
  std::optional<Runtime> runtime_{std::in_place};  // last: its threads stop first
};

}  // namespace qc
