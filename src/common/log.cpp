#include "common/log.h"

namespace qc {

namespace {
LogSink& sink() {
  static LogSink instance;
  return instance;
}
}  // namespace

void set_log_sink(LogSink s) { sink() = std::move(s); }

bool log_enabled() { return static_cast<bool>(sink()); }

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (auto& s = sink()) s(level, target, message);
}

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
  }
  return "INFO";
}

}  // namespace qc
