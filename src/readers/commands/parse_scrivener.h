#pragma once
// The parse_scrivener_project command: a watched project's binder with every document's text,
// read on the blocking pool. A failure of the whole read, and every document that could not be
// read, go out as "watcher:error" events before the answer.
#include <cstdint>
#include <string>

#include "common/result.h"
#include "core/app.h"
#include "readers/scrivener_project.h"

namespace qc {
class Dispatcher;
}

namespace qc::readers {

// The blocking job: reads the project at `path` as given. On failure it sends one "watcher:error"
// (the error's code, else "corrupt_scrivx") and answers the error's message; on success one
// "watcher:error" per unreadable document, in binder order, and answers the result.
Result<ScrivenerParseResult> run_scrivener_parse_job(App& app, const std::string& path, std::uint64_t epoch);

void register_scrivener_commands(Dispatcher& dispatcher);

}  // namespace qc::readers
