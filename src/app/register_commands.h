#pragma once
namespace qc {
class Dispatcher;
}

namespace qc::app {

// Binds the bodies of every subsystem that has been built.
void register_commands(Dispatcher& dispatcher);

}  // namespace qc::app
