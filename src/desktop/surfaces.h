#pragma once
// What the desktop surfaces keep for the whole run: the launch instant, the notice in flight, and
// the liveness cell of their short detached threads (the tray's mini-window toggle and reset, the
// position saves). A detached thread may outlive the application it works for; it reaches the
// application only through the cell, which the composition root empties before the application
// goes away.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "core/guarded.h"
#include "env/clock.h"

namespace qc::desktop {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kMiniWindow = "mini";

// Gives the App the surfaces' state for its whole run. The composition root calls it once, before
// the setup hook and before any command; every function below needs it.
void install_surfaces(App& app);

// Whether a findings notice is with the notification service: one is at a time, a later one waits
// ("held") until the service has answered or its time limit has passed. User-interface thread only.
std::shared_ptr<bool> notice_in_flight(App& app);

// Now as Unix seconds (0 for a clock before 1970).
std::uint64_t unix_now(Clock& clock);

// The last status the main window published for the mini window (desktop/mini_status.h).
struct MiniStatus;
Guarded<std::optional<MiniStatus>>& last_mini_status(App& app);

// The launch instant, fixed once while the setup hook runs; whole seconds since it by the surface
// clock (0 when the clock reads earlier, or before it was fixed).
void fix_launch_instant(App& app);
std::uint64_t seconds_since_launch(App& app);

// Runs `body` on a new detached thread with the application, unless the application has gone by
// the time the thread gets to it. `before` runs first, without the application (a save's sleep).
// A thread that cannot be started is logged under `target` and the work is dropped.
void run_detached(App& app, std::string_view target, std::function<void(App&)> body, std::function<void()> before = {});

// A callable that runs a body with the application unless it has gone by then: for answers the
// desktop gives later on the user-interface thread (a notice's outcome).
using LiveRunner = std::function<void(const std::function<void(App&)>&)>;
LiveRunner while_live(App& app);

// Empties the liveness cell: waits for a thread body that is running, and lets no later one start.
void stop_surface_threads(App& app);

// The one window-event handler of the desktop: the main window's close (once the tray set it up)
// and the mini window's moves. Installing it again changes nothing.
void install_window_events(App& app, bool with_main_close);

}  // namespace qc::desktop
