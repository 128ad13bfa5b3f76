#include "readers/commands/parse_fdx.h"

#include "core/watched_sources.h"
#include "readers/source_read.h"

namespace qc::readers {

TextReply run_fdx_parse_job(App& app, const std::string& path, std::uint64_t epoch) {
  auto text = read_source_file(*app.env().fs, std::filesystem::path(path));
  if (!text.ok()) {
    const FsError& error = text.error();
    emit_watcher_error(app, path, source_error_code(error).value_or(kFdxParseFailed), error.message, epoch);
    return fail("Failed to read " + path + ": " + error.message);
  }
  auto written = write_fdx_document_json(text.value());
  if (!written.ok()) {
    if (written.error_record().code == kFdxParseFailed)
      emit_watcher_error(app, path, kFdxParseFailed, written.error(), epoch);
    return std::move(written).take_error();
  }
  return WrittenJson{std::move(written).value()};
}

void register_fdx_commands(Dispatcher& d) {
  // "async, pool": the dispatcher runs this whole body on the blocking pool, so the read never
  // holds up the user-interface thread. The watched check lets go of both locks before the read.
  d.bind("parse_fdx_file", [](App& app, std::string path) -> TextReply {
    auto epoch = ensure_watched_for_transition(app.state(), path);
    if (!epoch) return std::move(epoch).take_error();
    return run_fdx_parse_job(app, path, *epoch);
  });
}

}  // namespace qc::readers
