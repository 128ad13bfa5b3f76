#include "desktop/main_close.h"

#include "common/unicode_text.h"
#include "desktop/surfaces.h"
#include "store/settings.h"

namespace qc::desktop {

bool on_main_window_event(App& app) {
  auto& desktop = app.platform();
  // With nowhere to show the tray icon a hidden window could never be reached again, nor the
  // program quit: the close ends it through the normal exit, and the notice (which speaks of the
  // tray) is not due. Once a host is there, the window hides to the tray again.
  if (!desktop.tray_host_present()) {
    desktop.exit(0);
    return true;
  }
  if (take_tray_notice_due(app)) {
    desktop.show_window(kMainWindow);
    desktop.focus_window(kMainWindow);
    app.emit_all("tray:first-close-notice", nullptr);
  } else {
    desktop.hide_window(kMainWindow);
  }
  return true;
}

bool take_tray_notice_due(App& app) {
  // Held for the read and the write together, so two close requests cannot both find it due.
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return false;
  auto& db = **lock;
  if (auto stored = store::settings_get(db, kTrayNoticeShownKey); stored && *stored) {
    if (qc::trim_unicode_white_space(**stored) == "true") return false;
  }
  // A failed read counts as not given: the write is still tried.
  return store::settings_put(db, kTrayNoticeShownKey, "true").ok();
}

void tray_notice_ack(App& app, bool quit) {
  if (quit) {
    app.platform().exit(0);
    return;
  }
  if (app.platform().has_window(kMainWindow)) app.platform().hide_window(kMainWindow);
}

}  // namespace qc::desktop
