#pragma once
// Bodies of the commands that need only the metadata store. They live here, above the core,
// because the store library sits below the dispatcher and the account-transition guard.
namespace qc {
class Dispatcher;
}

namespace qc::app {

void register_store_commands(Dispatcher& dispatcher);

}  // namespace qc::app
