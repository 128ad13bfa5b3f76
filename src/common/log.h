#pragma once
// Log records: a level, a target ("quenbrix_companion" or "quenbrix_companion::<module>") and a
// message. Records are written only while the debug log is on; the debug log installs the sink
// once at start-up (the process-wide debug-log target). Without a sink every record is dropped.
//
// A record below the maximum level costs one comparison: write records through QC_LOG (or
// log_lazy) so that the message is never built while the log is off.
//   QC_LOG(qc::LogLevel::Debug, kTarget, "event=watch.pass path=" + path_log_tag(p));
#include <atomic>
#include <functional>
#include <string_view>

namespace qc {

// Most severe first; a record passes when its level is at most the maximum level.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

namespace log_detail {
// The process-wide maximum level; -1 is "off", under which no record passes.
inline std::atomic<int> max_level{-1};
}  // namespace log_detail

// Installs the sink and sets the maximum level: DEBUG with a sink (native TRACE records never
// reach it), off without one. Called once, before any other thread starts.
void set_log_sink(LogSink sink);

inline bool log_enabled(LogLevel level) {
  return static_cast<int>(level) <= log_detail::max_level.load(std::memory_order_relaxed);
}
// Whether any record passes at all.
inline bool log_enabled() { return log_enabled(LogLevel::Error); }

void log_record(LogLevel level, std::string_view target, std::string_view message);

// The lambda form: `make_message` runs only when the record passes.
template <class MakeMessage>
void log_lazy(LogLevel level, std::string_view target, MakeMessage&& make_message) {
  if (log_enabled(level)) log_record(level, target, make_message());
}

const char* log_level_name(LogLevel level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

}  // namespace qc

// The message expression is evaluated only when the record passes the maximum level.
#define QC_LOG(level, target, message)                                            \
  do {                                                                            \
    if (::qc::log_enabled(level)) ::qc::log_record((level), (target), (message)); \
  } while (false)
