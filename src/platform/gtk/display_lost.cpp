#include "platform/gtk/display_lost.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

namespace qc::platform::gtk {
namespace {

std::function<void()>& finisher() {
  static std::function<void()> f;
  return f;
}

int display_lost(Display*) {
  std::fprintf(stderr, "quenbrix-companion: the connection to the display ended; quitting\n");
  // Taken out first: a second I/O error during the exit step must not run it again.
  if (auto finish = std::move(finisher())) finish();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

void on_display_lost(std::function<void()> finish) {
  finisher() = std::move(finish);
  XSetIOErrorHandler(display_lost);
}

}  // namespace qc::platform::gtk
