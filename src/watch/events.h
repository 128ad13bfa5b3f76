#pragma once
// The emitters every watch loop and watch command shares: one "watcher:error", the reports of
// conflicted duplicates, and the rate-limited "watcher:signal" flush. Also the path-to-text
// conversion of payloads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/watch_payloads.h"
#include "env/clock.h"
#include "watch/event_sink.h"
#include "watch/settle.h"

namespace qc::watch {

inline constexpr std::string_view kWatcherLogTarget = "quenbrix_companion::watcher";
inline constexpr Nanos kSignalFlushInterval = std::chrono::seconds(60);

enum class WatcherSignalKind { PartialWrite = 0, DuplicateEvent = 1, SourceUnitDeleted = 2 };
std::string_view signal_kind_text(WatcherSignalKind kind);

// A path as payload text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
bool path_is_text(const std::filesystem::path& path);

// Writes a log record under the watcher target when logging is on (formats nothing otherwise).
void watcher_log(LogLevel level, std::string_view message);

// "watcher:error" from a watch loop, through its event sink (the jobs outside a loop use the core's
// emit_watcher_error, which reaches every web view through the application).
void send_watcher_error(EventSink& sink, std::string_view path, std::string_view code, std::string_view message,
                        std::uint64_t epoch);

// Folders that cannot be watched until the system frees watches or the limit is raised; the
// notifier's text names the limit.
inline constexpr const char* kWatchLimitCode = "watch_limit";

// Reports every collected conflicted duplicate, in order, and empties the list.
void report_cloud_conflicts(EventSink& sink, std::vector<std::filesystem::path>& conflicts, std::uint64_t epoch);

// The due signal counts (non-zero counters, in kind order) when no flush happened yet or the last
// one is at least 60 s old; a non-empty answer zeroes the counters and stamps the flush time.
std::vector<std::pair<std::uint64_t, WatcherSignalKind>> take_due_watch_notices(WatchSignalCounters& counters,
                                                                                SteadyInstant now);

// One "watcher:signal" per due count.
void emit_watcher_signals(EventSink& sink, const std::filesystem::path& watched, WatchSignalCounters& counters,
                          SteadyInstant now, std::uint64_t epoch);

// Typed emits: the event name goes with the record (presence payloads serve four events).
void emit_event(EventSink& sink, const ScrivenerChangesPayload& payload);
void emit_event(EventSink& sink, const BinderChangedPayload& payload);
void emit_event(EventSink& sink, const FdxChangesPayload& payload);
void emit_event(EventSink& sink, std::string_view presence_event, const SourcePresencePayload& payload);

}  // namespace qc::watch
