#pragma once
// The end of the X connection (logout, XWayland gone). Xlib ends the process from its I/O error
// path, and GDK's handler does so with code 1 and no exit step; this replaces that handler.
#include <functional>

namespace qc::platform::gtk {

// After GTK has opened the display: on a lost connection `finish` runs (it must not touch the
// display) and the process ends with code 0, as after Quit.
void on_display_lost(std::function<void()> finish);

}  // namespace qc::platform::gtk
