#pragma once
// Log records: a level, a target ("quenbrix_companion" or "quenbrix_companion::<module>") and a
// message. Records are written only while the debug log is on; the debug log installs the sink
// once at start-up (the process-wide debug-log target). Without a sink every record is dropped.
#include <functional>
#include <string_view>

namespace qc {

enum class LogLevel { Error, Warn, Info, Debug };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Installs the sink. Called once, before any other thread starts.
void set_log_sink(LogSink sink);
bool log_enabled();
void log_record(LogLevel level, std::string_view target, std::string_view message);

const char* log_level_name(LogLevel level);  // "ERROR", "WARN", "INFO", "DEBUG"

}  // namespace qc
