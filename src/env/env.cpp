#include "env/env.h"

namespace qc {

Env machine_env() {
  Env env;
  // The process's one instance, not a second: a caller handed no file system reads the same.
  env.fs = std::shared_ptr<const FileSystem>(std::shared_ptr<const FileSystem>(), &machine_file_system());
  env.clock = std::make_shared<SystemClock>();
  env.prober = std::make_shared<ThreadProber>();
  return env;
}

}  // namespace qc
