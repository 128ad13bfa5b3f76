#pragma once
// The commands of account scopes, the offline queue, the refresh-token credential, the
// watched-source listing and the legacy import.
#include <memory>

#include "platform/credential_store.h"
#include "sync/source_identity.h"

namespace qc {
class Dispatcher;
}

namespace qc::sync {

// `credentials` keeps the durable copy of the refresh token; `identity` tells a queue saved under
// a project path that belongs to another stored source.
void register_account_commands(Dispatcher& dispatcher, std::shared_ptr<platform::CredentialStore> credentials,
                               std::shared_ptr<IdentityEnv> identity);

}  // namespace qc::sync
