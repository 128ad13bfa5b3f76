#pragma once
// Closing the main window never ends the program: the window hides and the program stays in the
// tray. The first close per store keeps the window up once so the interface can explain this.
#include "core/app.h"

namespace qc::desktop {

inline constexpr const char* kTrayNoticeShownKey = "tray_notice_shown";

// The close request of the main window; always cancels the close (answers true).
bool on_main_window_event(App& app);

// True when the notice is due and the record that it was given has just been written.
bool take_tray_notice_due(App& app);

// The interface's answer to the notice: quit, or hide the main window.
void tray_notice_ack(App& app, bool quit);

}  // namespace qc::desktop
