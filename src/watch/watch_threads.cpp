// The bodies of the watcher threads. A pass that fails is reported and the watch goes on, so a bad
// file cannot end the process or silently end its watch. A panic (a broken invariant) is not a
// bad file: it leaves the loop and ends this thread alone, reported at the thread's guarded entry.
#include <exception>

#include "common/panic.h"

#include "watch/fdx_watch_loop.h"
#include "watch/scrivener_watch_loop.h"
#include "watch/watch_start.h"

namespace qc::watch {

namespace {

template <class Loop>
void run_loop(WatchThreadParts parts) {
  Loop loop(std::move(parts));
  for (;;) {
    try {
      if (!loop.pass()) break;
    } catch (const PanicError&) {
      throw;
    } catch (const std::exception& e) {
      loop.report_failure(e.what());
    } catch (...) {
      loop.report_failure("the watch pass failed");
    }
  }
}

}  // namespace

void run_fdx_watch_thread(WatchThreadParts parts) { run_loop<FdxWatchLoop>(std::move(parts)); }
void run_scrivener_watch_thread(WatchThreadParts parts) { run_loop<ScrivenerWatchLoop>(std::move(parts)); }

}  // namespace qc::watch
