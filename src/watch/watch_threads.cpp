// The bodies of the watcher threads. Nothing may leave them by an exception: a pass that fails
// is reported and the watch goes on, so a bad file cannot end the process or silently end its watch.
#include <exception>

#include "watch/fdx_watch_loop.h"
#include "watch/scrivener_watch_loop.h"
#include "watch/watch_start.h"

namespace qc::watch {

namespace {

template <class Loop>
void run_loop(WatchThreadParts parts) {
  try {
    Loop loop(std::move(parts));
    for (;;) {
      try {
        if (!loop.pass()) break;
      } catch (const std::exception& e) {
        loop.report_failure(e.what());
      } catch (...) {
        loop.report_failure("the watch pass failed");
      }
    }
  } catch (...) {
    // Only the loop's construction can land here (out of memory); the thread ends quietly.
  }
}

}  // namespace

void run_fdx_watch_thread(WatchThreadParts parts) { run_loop<FdxWatchLoop>(std::move(parts)); }
void run_scrivener_watch_thread(WatchThreadParts parts) { run_loop<ScrivenerWatchLoop>(std::move(parts)); }

}  // namespace qc::watch
