#pragma once
namespace qc {
class Dispatcher;
}

namespace qc::diagnostics {

// Binds the debug-log, session-marker, install-identity and diagnostics-bundle commands.
void register_diagnostics_commands(Dispatcher& dispatcher);

}  // namespace qc::diagnostics
