#pragma once
// The bodies that the core itself owns: the account-transition commands.
namespace qc {

class Dispatcher;

void register_core_commands(Dispatcher& dispatcher);

}  // namespace qc
