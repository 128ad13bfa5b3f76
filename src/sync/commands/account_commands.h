#pragma once
// The commands of account scopes, the offline queue, the refresh-token credential, the
// watched-source listing and the legacy import.
namespace qc {
class Dispatcher;
}

namespace qc::sync {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace qc::sync
