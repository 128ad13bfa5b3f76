#pragma once
#include <memory>

#include "watch/watch_env.h"

namespace qc {
class Dispatcher;
}

namespace qc::watch {

// Binds the watch commands: start, stop, reassign and list watches, the cloud check, the item
// links and opening an item, and the two source commands over the store. Every watch they start
// runs on `env`.
void register_watch_commands(Dispatcher& dispatcher, std::shared_ptr<WatchEnv> env);

}  // namespace qc::watch
