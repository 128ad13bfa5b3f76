#include "readers/commands/parse_fdx.h"

#include "core/dispatcher.h"
#include "core/watched_sources.h"
#include "readers/source_read.h"

namespace qc::readers {

namespace {
constexpr const char* kCorruptFdx = "corrupt_fdx";
}

Expected<FdxParseResult, std::string> run_fdx_parse_job(App& app, const std::string& path, std::uint64_t epoch) {
  auto text = read_source_file(std::filesystem::path(path));
  if (!text.ok()) {
    const IoError& error = text.error();
    emit_watcher_error(app, path, source_error_code(error).value_or(kCorruptFdx), error.message, epoch);
    return "Failed to read " + path + ": " + error.message;
  }
  auto parsed = read_fdx_document(text.value());
  if (!parsed.ok()) emit_watcher_error(app, path, kCorruptFdx, parsed.error(), epoch);
  return parsed;
}

void register_fdx_commands(Dispatcher& d) {
  // "async, pool": the dispatcher runs this whole body on the blocking pool, so the read never
  // holds up the user-interface thread. The watched check lets go of both locks before the read.
  d.bind("parse_fdx_file", [](App& app, std::string path) -> TextReply {
    auto epoch = ensure_watched_for_transition(app.state(), path);
    if (!epoch) return std::move(epoch).take_error();
    auto result = run_fdx_parse_job(app, path, *epoch);
    if (!result.ok()) return fail(std::move(result).error());
    auto written = write_fdx_parse_result_json(result.value());
    if (!written.ok()) return fail(std::move(written).error().text);
    return WrittenJson{std::move(written).value()};
  });
}

}  // namespace qc::readers
