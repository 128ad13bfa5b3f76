#include "desktop/surfaces.h"

#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/panic.h"
#include "desktop/floating.h"
#include "desktop/main_close.h"
#include "desktop/mini_status.h"

namespace qc::desktop {

namespace {

struct Liveness {
  std::mutex mutex;
  App* app = nullptr;
};

}  // namespace

// What the App holds for the desktop (App::surfaces), made once by install_surfaces.
struct Surfaces {
  std::shared_ptr<Liveness> live = std::make_shared<Liveness>();
  Guarded<std::optional<MiniStatus>> mini_status;
  // User-interface thread only. Shared with the notification service's answer, which may come
  // after the application is gone.
  std::shared_ptr<bool> notice_in_flight = std::make_shared<bool>(false);
  std::mutex mutex;  // guards the fields below
  std::optional<SteadyInstant> launch;
  bool handler_installed = false;
  bool main_close = false;
};

namespace {

Surfaces* surfaces(App& app) { return &app.surfaces(); }

bool on_window_event(App& app, const std::string& label, const platform::WindowEvent& event) {
  if (label == kMainWindow && event.kind == platform::WindowEventKind::CloseRequested) {
    auto s = surfaces(app);
    bool main_close;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      main_close = s->main_close;
    }
    if (main_close) return on_main_window_event(app);
    return false;
  }
  if (label == kMiniWindow && event.kind == platform::WindowEventKind::Moved) schedule_mini_position_save(app);
  // The mini window goes only when its setting is switched off: a close from a window manager's
  // menu or key would leave the setting on and the tray's toggle a click behind.
  if (label == kMiniWindow && event.kind == platform::WindowEventKind::CloseRequested) return true;
  return false;
}

}  // namespace

void install_surfaces(App& app) {
  auto s = std::make_shared<Surfaces>();
  s->live->app = &app;
  app.set_surfaces(std::move(s));
}

std::shared_ptr<bool> notice_in_flight(App& app) { return app.surfaces().notice_in_flight; }

std::uint64_t unix_now(Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Guarded<std::optional<MiniStatus>>& last_mini_status(App& app) { return surfaces(app)->mini_status; }

void fix_launch_instant(App& app) {
  auto s = surfaces(app);
  const auto now = app.env().clock->steady_now();
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->launch) s->launch = now;
}

std::uint64_t seconds_since_launch(App& app) {
  auto s = surfaces(app);
  std::optional<SteadyInstant> launch;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    launch = s->launch;
  }
  if (!launch) return 0;
  const auto elapsed = app.env().clock->steady_now() - *launch;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

void run_detached(App& app, std::string_view target, std::function<void(App&)> body, std::function<void()> before) {
  auto live = surfaces(app)->live;
  try {
    std::thread([live, body = std::move(body), before = std::move(before)] {
      run_guarded([&] {
        if (before) before();
        std::lock_guard<std::mutex> lock(live->mutex);
        if (live->app) body(*live->app);
      });
    }).detach();
  } catch (const std::system_error& e) {
    // The system has no thread left to give: this one action is dropped, the program goes on.
    if (log_enabled()) {
      log_record(LogLevel::Warn, target, std::string("event=desktop.thread_failed kind=") + e.code().message());
    }
  }
}

LiveRunner while_live(App& app) {
  auto live = surfaces(app)->live;
  return [live](const std::function<void(App&)>& body) {
    std::lock_guard<std::mutex> lock(live->mutex);
    if (live->app) body(*live->app);
  };
}

void stop_surface_threads(App& app) {
  auto live = surfaces(app)->live;
  std::lock_guard<std::mutex> lock(live->mutex);
  live->app = nullptr;
}

void install_window_events(App& app, bool with_main_close) {
  auto s = surfaces(app);
  bool install;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    install = !s->handler_installed;
    s->handler_installed = true;
    if (with_main_close) s->main_close = true;
  }
  if (install) {
    App* a = &app;
    app.platform().set_window_event_handler([a](const std::string& label, const platform::WindowEvent& event) {
      return on_window_event(*a, label, event);
    });
  }
}

}  // namespace qc::desktop
