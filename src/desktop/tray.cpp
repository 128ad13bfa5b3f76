/*
 * Renders the tray from a status key and three flags, and routes menu choices back into the
 * application. setup_tray creates the icon and registers on_tray_menu_event, which receives the id
 * of the chosen entry; update_tray_status later rebuilds the menu and tooltip. Choices act on the
 * main window, emit an event to the interface, start mini window work on a detached thread, or
 * exit. install_surfaces must have run before setup_tray, which uses the surfaces' state.
 */
#include "desktop/tray.h"

#include <utility>

#include "common/log.h"
#include "desktop/floating.h"
#include "desktop/surfaces.h"

namespace qc::desktop {

namespace {

constexpr std::pair<std::string_view, std::string_view> kStatusTexts[] = {
    {"error", "Error"},
    {"paused", "Paused"},
    {"syncing", "Syncing changes"},
    {"warning", "Needs attention"},
    {"offline", "Offline"},
    {"watching", "Watching for saves"},
    {"validating", "Checking against Loremark"},
    {"no_project", "No manuscript linked"},
    {"signed_out", "Signed out"},
    {"connecting", "Connecting"},
};

// The session is tested first, so with both flags false the entry asks for sign-in.
std::string validate_text(const TrayFlags& flags) {
  if (!flags.session_ready) return "Validate Now (sign in first)";
  if (!flags.source_focused) return "Validate Now (no manuscript selected)";
  return "Validate Now";
}

const char* word(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string_view tray_status_text(std::string_view key) {
  for (const auto& [k, text] : kStatusTexts) {
    if (k == key) return text;
  }
  return "Companion";
}

std::string tray_tooltip(std::string_view status_text) { return "Quenbrix \u2014 " + std::string(status_text); }

std::vector<platform::TrayMenuItem> tray_menu(std::string_view status_text, const TrayFlags& flags) {
  using Item = platform::TrayMenuItem;
  // The ids are what on_tray_menu_event compares, so change both together. The pause label names
  // the action a click asks for, not the current state.
  return {
      Item{"show", "Show", true, false},
      Item{"validate", validate_text(flags), flags.session_ready && flags.source_focused, false},
      Item{"pause", flags.watcher_active ? "Pause Watching" : "Resume Watching", true, false},
      Item{"mini", "Show or hide mini window", true, false},
      Item{"mini_reset", "Bring back the mini window", true, false},
      Item{"", "", false, true},
      Item{"status", "Status: " + std::string(status_text), false, false},
      Item{"", "", false, true},
      Item{"quit", "Quit", true, false},
  };
}

Status setup_tray(App& app) {
  auto& desktop = app.platform();
  const std::string_view start_text = tray_status_text("offline");
  platform::TraySpec desc{kTrayId, tray_tooltip(start_text), tray_menu(start_text, TrayFlags{})};
  // Checked before anything is changed: a failure here leaves the launch instant as it was.
  if (!desktop.default_icon_available()) return fail("packaged default application icon is missing");
  // Fixed before the tray is created, so the quiet period for notices runs from here even if
  // creation fails.
  fix_launch_instant(app);
  // The handler keeps this raw pointer, so the application must outlive the tray's callbacks.
  App* a = &app;
  // No handler for clicks on the icon itself: the menu is the only way in.
  auto built = desktop.create_tray(desc, [a](const std::string& id) { on_tray_menu_event(*a, id); }, {});
  if (!built) return built;
  // Needed without a main window too, because the same handler saves the mini window's moves; the
  // flag only adds the main window's close.
  install_window_events(app, desktop.has_window(kMainWindow));
  return {};
}

Status update_tray_status(App& app, const std::string& status, const TrayFlags& flags) {
  if (log_enabled()) {
    log_record(LogLevel::Info, kTrayTarget,
               "Tray status updated: " + status + " watcher_active=" + word(flags.watcher_active) +
                   " validate_active=" + word(flags.session_ready && flags.source_focused));
  }
  auto& desktop = app.platform();
  // No tray counts as success, and the status has been logged by then.
  if (!desktop.has_tray(kTrayId)) return {};
  const std::string_view text = tray_status_text(status);
  // If the menu cannot be replaced, the tooltip keeps its old text.
  if (auto set = desktop.set_tray_menu(tray_menu(text, flags)); !set) return set;
  desktop.set_tray_tooltip(tray_tooltip(text));
  return {};
}

void show_main_window(App& app) {
  auto& desktop = app.platform();
  if (!desktop.has_window(kMainWindow)) return;
  desktop.show_window(kMainWindow);
  desktop.focus_window(kMainWindow);
}

// An id without a branch, such as "status", does nothing.
void on_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "validate") {
    show_main_window(app);
    app.emit_all("tray:validate-requested", nullptr);
  } else if (item_id == "pause") {
    // The label stays as it is until update_tray_status brings a new `watcher_active`.
    app.emit_all("tray:toggle-watching", nullptr);
  } else if (item_id == "mini") {
    // The body uses the `a` it is handed, not a captured `app`, because the application may be
    // gone when the thread starts.
    run_detached(app, kTrayTarget, [](App& a) { toggle_mini_window(a); });
  } else if (item_id == "mini_reset") {
    run_detached(app, kTrayTarget, [](App& a) { reset_mini_window(a); });
  } else if (item_id == "quit") {
    app.platform().exit(0);
  }
}

}  // namespace qc::desktop
