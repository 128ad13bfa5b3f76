#pragma once
// The machine as the program reaches it: one file system, one clock and one prober for the whole
// run. The composition root makes it once and hands it to every subsystem, so a read, a timing or
// a probe of any of them goes through the same seam (the devtool's moved clock, a test's fake
// file system).
#include <memory>

#include "env/clock.h"
#include "env/file_system.h"
#include "env/probe.h"

namespace qc {

struct Env {
  std::shared_ptr<const FileSystem> fs;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Prober> prober;
};

// The machine's: the process's POSIX file system (the one `machine_file_system` answers), the
// system clock and a thread prober.
Env machine_env();

}  // namespace qc
