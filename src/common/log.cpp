/*
 * Holds the one process-wide sink and the level that guards it. Installing a sink opens the level
 * and an empty one closes it, so a dropped record never reaches the sink.
 */
#include "common/log.h"

namespace qc {

namespace {
LogSink& sink() {
  static LogSink instance;
  return instance;
}
}  // namespace

void set_log_sink(LogSink s) {
  // Tested before the move, after which `s` no longer tells.
  const bool installed = static_cast<bool>(s);
  sink() = std::move(s);
  log_detail::max_level.store(installed ? static_cast<int>(LogLevel::Debug) : -1);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  if (auto& s = sink()) s(level, target, message);
}

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

}  // namespace qc
