#pragma once
// Binds get_identity_conflict, resolve_identity_conflict, relink_source, mark_source_recovered
// and mark_source_needs_relink.
namespace qc {
class Dispatcher;
}

namespace qc::sync {
void register_identity_commands(Dispatcher& dispatcher);
}
