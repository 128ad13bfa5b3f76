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
#include "kit/temp_folder.h"
#include "platform/headless/headless_platform.h"
#include "store/settings.h"
#include "store/setup.h"

namespace qc::desktop::test {

// Virtual time whose sleeps block until the test has moved the clock past their end, so a
// thread's wait can be ended exactly where the test wants it.
class ManualClock final : public Clock {
 public:
  SteadyInstant steady_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return steady_;
  }
  WallTime wall_now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
  }
  void sleep_for(Nanos duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = steady_ + duration;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return steady_ >= until; });
    --sleepers_;
  }
  void advance(Nanos duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    steady_ += duration;
    wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    cv_.notify_all();
  }
  void set_wall_seconds(std::int64_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = WallTime(std::chrono::seconds(seconds));
  }
  // Waits until `n` threads are inside sleep_for.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  SteadyInstant steady_{std::chrono::hours(1000)};
  WallTime wall_{std::chrono::seconds(1'765'700'000)};
  int sleepers_ = 0;
};

struct Harness {
  platform::HeadlessPlatform desktop;
  AppState state;
  App app{desktop, state};
  Dispatcher dispatcher{app};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  qc::testing::TempFolder temp{"qc-desktop"};
  const std::filesystem::path folder = temp.path();

  explicit Harness(bool with_store = true) {
    app.services().provide<Clock>(clock);
    register_desktop_commands(dispatcher);
    desktop.set_command_handler(dispatcher.handler());
    if (with_store) {
      auto db = store::open_store_for_setup(folder);
      if (db) *state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
    }
  }
  ~Harness() {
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

  std::optional<std::string> setting(const std::string& key) {
    auto lock = state.db.lock();
    if (!*lock) return std::nullopt;
    auto v = store::settings_get(**lock, key);
    return v ? *v : std::nullopt;
  }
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
    auto r = records;
    auto m = mutex;
    set_log_sink([r, m](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard<std::mutex> lock(*m);
      r->push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { set_log_sink({}); }
  std::vector<Record> all() {
    std::lock_guard<std::mutex> lock(*mutex);
    return *records;
  }
};

}  // namespace qc::desktop::test
