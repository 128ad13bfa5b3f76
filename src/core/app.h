#pragma once
// The application handle: what every command body and callback reaches. It gives the desktop seam,
// the shared state, the async runtime, and the services that later subsystems add at the
// composition root (src/app), looked up by type.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "common/json.h"
#include "core/state.h"
#include "core/task_pool.h"
#include "platform/platform.h"

namespace qc {

// Services by type. Filled while the application is assembled, read from any thread afterwards.
class Services {
 public:
  template <class T>
  void provide(std::shared_ptr<T> service) {
    std::lock_guard<std::mutex> lock(mutex_);
    map_[std::type_index(typeid(T))] = std::move(service);
  }
  // nullptr when no subsystem provides T (yet).
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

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
  App(platform::Platform& platform, AppState& state);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Platform& platform() { return platform_; }
  std::shared_ptr<PlatformLink> platform_link() const { return link_; }
  AppState& state() { return state_; }
  Runtime& runtime() { return *runtime_; }
  // Lets the running tasks finish and drops the queued ones. Whoever owns what the tasks use (the
  // dispatcher) calls it before that goes away; after it no task may be spawned.
  void stop_tasks() { runtime_.reset(); }
  Services& services() { return services_; }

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
  Services services_;
  PanicReporter panic_reporter_;
  std::optional<Runtime> runtime_{std::in_place};  // last: its threads stop first
};

}  // namespace qc
