/*
 * Forwards the clock interface to the standard library's steady and system clocks and puts the
 * calling thread to sleep.
 */
#include "env/clock.h"

#include <thread>

namespace qc {

SteadyInstant SystemClock::steady_now() { return std::chrono::steady_clock::now(); }
WallTime SystemClock::wall_now() { return std::chrono::system_clock::now(); }
void SystemClock::sleep_for(Nanos duration) { std::this_thread::sleep_for(duration); }

}  // namespace qc
