/*
 * Records each request, then runs the probe inline or reports a timeout at once.
 */
#include "testing/fake_prober.h"

namespace qc::testing {

bool FakeProber::run(std::function<void()> probe, std::chrono::milliseconds timeout) {
  ++runs;
  last_timeout = timeout;
  if (hang) return false;
  probe();
  return true;
}

}  // namespace qc::testing
