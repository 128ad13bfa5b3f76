#include "readers/commands/parse_scrivener.h"

#include "core/dispatcher.h"
#include "core/watched_sources.h"

namespace qc::readers {

Result<ScrivenerParseResult> run_scrivener_parse_job(App& app, const std::string& path, std::uint64_t epoch) {
  auto project = read_scrivener_project(std::filesystem::path(path), *app.env().fs);
  if (!project.ok()) {
    const Error& error = project.error_record();
    emit_watcher_error(app, path, scrivener_error_code(error), error.text, epoch);
    return fail(error.text);
  }
  for (const auto& unit : project.value().unreadable_units)
    emit_watcher_error(app, path, unit.code, unit.message, epoch);
  return std::move(project).value();
}

void register_scrivener_commands(Dispatcher& d) {
  // "async, pool": the whole body runs on the blocking pool. The watched check takes and lets go
  // of the transition guard and the registry before any file is read.
  d.bind("parse_scrivener_project", [](App& app, std::string path) -> TextReply {
    auto epoch = ensure_watched_for_transition(app.state(), path);
    if (!epoch) return std::move(epoch).take_error();
    auto result = run_scrivener_parse_job(app, path, *epoch);
    if (!result.ok()) return fail(std::move(result).error());
    auto written = write_scrivener_parse_result_json(result.value());
    if (!written.ok()) return fail(std::move(written).error().text);
    return WrittenJson{std::move(written).value()};
  });
}

}  // namespace qc::readers
