#pragma once
// The mini window: a small always-on-top status window that the program makes and destroys
// itself, placed where the user left it on that monitor.
#include <atomic>
#include <cstdint>

#include "core/app.h"
#include "platform/platform.h"

namespace qc::desktop {

inline constexpr const char* kFloatingWindowKey = "floating_window";
inline constexpr const char* kFloatingWindowPosKey = "floating_window_pos";
inline constexpr const char* kFloatingTarget = "quenbrix_companion::floating";

// Moves of the mini window in this process; a position save goes ahead only when no later move
// raised it during its wait.
extern std::atomic<std::uint64_t> mini_move_generation;

// The builder settings of the mini window, placed by the monitors and the saved text.
platform::WindowSpec mini_window_desc(const std::vector<platform::MonitorInfo>& monitors,
                                      const std::optional<std::string>& saved_position);

// GTK work happens on the user-interface thread: from any other thread these post it there, in
// call order, so a close followed by an ensure finds the old window gone.
void ensure_mini_window(App& app);
void close_mini_window(App& app);

// The body of set_floating_window, also run by the tray's toggle.
void set_floating_window(App& app, bool enabled);
bool get_floating_window(App& app);
void toggle_mini_window(App& app);
void reset_mini_window(App& app);

// The move handler's work: raises the generation and saves the place 500 ms later unless a
// later move came first.
void schedule_mini_position_save(App& app);

}  // namespace qc::desktop
