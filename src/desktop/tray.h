#pragma once
// The one tray icon with its tooltip and nine-entry menu. The web interface picks the status key
// and the menu flags; this only renders them and turns menu choices into actions.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/app.h"
#include "platform/platform.h"

namespace qc::desktop {

inline constexpr const char* kTrayId = "quenbrix-tray";
inline constexpr const char* kTrayTarget = "quenbrix_companion::tray";

struct TrayFlags {
  bool watcher_active = true;
  bool session_ready = false;
  bool source_focused = false;
};

// The text shown for a status key; any key outside the table (another case, the empty text, a new
// word) shows "Companion".
std::string_view tray_status_text(std::string_view key);

// "Quenbrix — " and the status text.
std::string tray_tooltip(std::string_view status_text);

// The nine entries in display order for a status text and the flags.
std::vector<platform::TrayMenuItem> tray_menu(std::string_view status_text, const TrayFlags& flags);

// Builds the tray in its start-up state and, when the window "main" exists, its close handler.
Status setup_tray(App& app);

// The command body: logs, then replaces menu and tooltip when the tray exists.
Status update_tray_status(App& app, const std::string& status, const TrayFlags& flags);

void show_main_window(App& app);

void on_tray_menu_event(App& app, const std::string& item_id);

}  // namespace qc::desktop
