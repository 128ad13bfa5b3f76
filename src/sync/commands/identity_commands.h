#pragma once
// Binds get_identity_conflict, resolve_identity_conflict, relink_source, mark_source_recovered
// and mark_source_needs_relink.
#include <memory>

#include "sync/source_identity.h"

namespace qc {
class Dispatcher;
}

namespace qc::sync {
void register_identity_commands(Dispatcher& dispatcher, std::shared_ptr<IdentityEnv> identity);
}
