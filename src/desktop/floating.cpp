#include "desktop/floating.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/log.h"
#include "common/log_safe.h"
#include "core/settings_access.h"
#include "desktop/placement.h"
#include "desktop/surfaces.h"

namespace qc::desktop {

std::atomic<std::uint64_t> mini_move_generation{0};

namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(500);

int logical(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

void on_ui(App& app, std::function<void(App&)> task) {
  if (app.platform().on_ui_thread()) {
    task(app);
    return;
  }
  App* a = &app;
  app.platform().post_to_ui([a, task = std::move(task)] { task(*a); });
}

void build_mini_window(App& app) {
  auto& desktop = app.platform();
  if (desktop.has_window(kMiniWindow)) return;  // neither shown, moved nor focused
  const auto desc = mini_window_desc(desktop.monitors(), read_setting(app, kFloatingWindowPosKey));
  if (!desktop.create_window(desc)) {
    if (log_enabled()) {
      log_record(LogLevel::Warn, kFloatingTarget,
                 "mini window not created: kind=" + error_kind_or_unknown("Other (window build failed)"));
    }
    return;
  }
  install_window_events(app, false);
}

void save_mini_window_position(App& app, std::uint64_t generation) {
  if (mini_move_generation.load() != generation) return;  // a later move saves instead
  auto& desktop = app.platform();
  const auto monitor = desktop.window_monitor(kMiniWindow);
  const auto outer = desktop.window_outer_position(kMiniWindow);
  if (!monitor || !outer) return;
  const auto position = mini_position_on(*monitor, outer->first, outer->second);
  write_setting(app, kFloatingWindowPosKey, serialize_mini_window_position(position));
}

}  // namespace

platform::WindowSpec mini_window_desc(const std::vector<platform::MonitorInfo>& monitors,
                                      const std::optional<std::string>& saved_position) {
  platform::WindowSpec desc;
  desc.label = kMiniWindow;
  desc.url = "index.html?view=mini";
  desc.title = "Quenbrix";
  desc.width = kMiniWidth;
  desc.height = kMiniHeight;
  desc.resizable = false;
  desc.minimizable = false;
  desc.maximizable = false;
  desc.closable = false;
  desc.always_on_top = true;
  desc.focus = false;
  desc.focusable = false;
  desc.all_workspaces = true;
  desc.skip_taskbar = true;
  desc.utility = true;
  // No title bar: a window manager that decorates it would offer close and minimize, which the
  // mini window has no use for and no way back from.
  desc.decorations = false;

  std::optional<std::string> primary;
  for (const auto& m : monitors) {
    if (m.primary) {
      primary = monitor_name(m);
      break;
    }
  }
  std::optional<MiniWindowPosition> saved;
  if (saved_position) saved = parse_mini_window_position(*saved_position);
  if (auto place = place_mini_window(collect_monitor_areas(monitors), primary, saved)) {
    desc.x = logical(place->logical_x);
    desc.y = logical(place->logical_y);
  }
  return desc;
}

void ensure_mini_window(App& app) { on_ui(app, build_mini_window); }

void close_mini_window(App& app) {
  // Carried out later on the event loop, as the framework destroys windows.
  App* a = &app;
  app.platform().post_to_ui([a] {
    if (a->platform().has_window(kMiniWindow)) a->platform().close_window(kMiniWindow);
  });
}

void set_floating_window(App& app, bool enabled) {
  write_setting(app, kFloatingWindowKey, enabled ? "1" : "0");
  if (enabled) {
    ensure_mini_window(app);
  } else {
    close_mini_window(app);
  }
  app.emit_all("mini:setting-changed", enabled);
}

bool get_floating_window(App& app) {
  const auto value = read_setting(app, kFloatingWindowKey);
  return value && *value == "1";
}

void toggle_mini_window(App& app) { set_floating_window(app, !get_floating_window(app)); }

void reset_mini_window(App& app) {
  // A move shortly before the reset has a save waiting out its half second: run after the reset,
  // it would store the new window's default corner instead of leaving the place forgotten. Raising
  // the generation on the user-interface thread, where saves run, also orders the forgetting
  // after a save that is already under way there.
  on_ui(app, [](App& ui) {
    mini_move_generation.fetch_add(1);
    write_setting(ui, kFloatingWindowPosKey, "");
  });
  close_mini_window(app);
  write_setting(app, kFloatingWindowKey, "1");
  // Posted behind the destroy, even from the user-interface thread: the lookup must find the old
  // window gone, so the new one opens at the default place.
  App* a = &app;
  app.platform().post_to_ui([a] { build_mini_window(*a); });
  app.emit_all("mini:setting-changed", true);
}

void schedule_mini_position_save(App& app) {
  const std::uint64_t generation = mini_move_generation.fetch_add(1) + 1;
  auto clock = app.env().clock;
  run_detached(
      app, kFloatingTarget,
      [generation](App& a) {
        // The window is asked for its place on the user-interface thread.
        on_ui(a, [generation](App& ui) { save_mini_window_position(ui, generation); });
      },
      [clock] { clock->sleep_for(kSaveDelay); });
}

}  // namespace qc::desktop
