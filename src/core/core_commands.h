#pragma once
// The bodies that the core itself owns: the account-transition commands, the debug-log switch
// query, and the sync and scan wrappers.
namespace qc {

class Dispatcher;

void register_core_commands(Dispatcher& dispatcher);

}  // namespace qc
