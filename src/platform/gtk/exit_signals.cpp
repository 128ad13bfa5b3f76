/*
 * Turns three termination signals into calls of one callback from the GLib main loop, where
 * ordinary code may run, unlike in a raw signal handler.
 */
#include "platform/gtk/exit_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace qc::platform::gtk {

ExitSignals::ExitSignals(std::function<void(int signo)> on_signal)
    : on_signal_(std::move(on_signal)), watches_{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}} {
  // By reference, because GLib keeps the address of each array element until its source is
  // removed.
  for (auto& w : watches_) {
    w.id = g_unix_signal_add(
        w.signo,
        [](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          if (watch->self->on_signal_) watch->self->on_signal_(watch->signo);
          return G_SOURCE_CONTINUE;  // a second signal during the exit step is the same request
        },
        &w);
  }
}

ExitSignals::~ExitSignals() {
  for (auto& w : watches_) {
    if (w.id != 0) g_source_remove(w.id);
  }
}

}  // namespace qc::platform::gtk
