#pragma once
namespace qc {
class Dispatcher;
}

namespace qc::watch {

// Binds the watch commands: start, stop, reassign and list watches, the cloud check, the item
// links and opening an item, and the two source commands over the store.
void register_watch_commands(Dispatcher& dispatcher);

}  // namespace qc::watch
