#pragma once
// The parse_fdx_file command: a watched screenplay's title and paragraphs, read on the blocking
// pool; every failure goes out as a "watcher:error" event before the answer.
#include <cstdint>
#include <string>

#include "common/expected.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "readers/fdx.h"

namespace qc {
class Dispatcher;
}

namespace qc::readers {

// The blocking job: reads the file and writes its answer (the form write_fdx_parse_result_json
// gives) as it parses; on failure sends "watcher:error" with the code ("corrupt_fdx" when the
// read error carries none) and answers the error text.
TextReply run_fdx_parse_job(App& app, const std::string& path, std::uint64_t epoch);

void register_fdx_commands(Dispatcher& dispatcher);

}  // namespace qc::readers
