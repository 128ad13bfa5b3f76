/*
 * Turns what a watch finds into events on the sink and records in the log. Change and presence
 * payloads are sent at once, cloud conflicts are drained from the caller's list, and signals are
 * gathered in counters that go out as totals, held back by a minimum interval. The functions keep
 * no state of their own: list, counters and time come from the caller.
 */
#include "watch/events.h"

#include "common/digest.h"
#include "common/log.h"
#include "common/log_safe.h"
#include "common/utf8.h"

namespace qc::watch {

std::string_view signal_kind_text(WatcherSignalKind kind) {
  switch (kind) {
    case WatcherSignalKind::PartialWrite:
      return "partial_write";
    case WatcherSignalKind::DuplicateEvent:
      return "duplicate_event";
    case WatcherSignalKind::SourceUnitDeleted:
      return "source_unit_deleted";
  }
  return "partial_write";
}

// For display and payloads: a path that is not valid UTF-8 may come out changed, so ask
// path_is_text first where the exact path matters.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }
bool path_is_text(const std::filesystem::path& path) { return utf8_valid(path.native()); }

void watcher_log(LogLevel level, std::string_view message) {
  if (log_enabled()) log_record(level, kWatcherLogTarget, message);
}

void send_watcher_error(EventSink& sink, std::string_view path, std::string_view code, std::string_view message,
                        std::uint64_t epoch) {
  sink.emit(kWatcherError,
            payload_json(WatcherErrorPayload{std::string(path), std::string(code), std::string(message), epoch}));
}

void report_cloud_conflicts(EventSink& sink, std::vector<std::filesystem::path>& conflicts, std::uint64_t epoch) {
  // The caller's list is emptied before anything is sent, so a conflict is not reported again on
  // the next call, even if sending is cut short.
  auto taken = std::move(conflicts);
  conflicts.clear();
  for (const auto& p : taken) {
    // Such a path gets its own code and leaves the loop here, so its raw bytes never reach the
    // payload built below.
    if (!path_is_text(p)) {
      send_watcher_error(sink, "", "unsupported_path",
                         "a file path could not be read as text, so it is not being watched", epoch);
      continue;
    }
    // The log line carries a tag made from the path, while the event carries the path itself.
    if (log_enabled()) watcher_log(LogLevel::Info, "event=cloud.conflict_detected file=" + path_log_tag(p.native()));
    send_watcher_error(sink, p.native(), "cloud_conflict",
                       "a cloud service produced a conflicting duplicate of a watched file; the duplicate is skipped",
                       epoch);
  }
}

std::vector<std::pair<std::uint64_t, WatcherSignalKind>> take_due_watch_notices(WatchSignalCounters& counters,
                                                                                SteadyInstant now) {
  std::vector<std::pair<std::uint64_t, WatcherSignalKind>> due;
  // Without an earlier flush there is no wait. Inside the interval the counters stay as they are
  // and keep adding up for a later call.
  if (counters.last_flush && saturating_elapsed(*counters.last_flush, now) < kSignalFlushInterval) {
    return due;
  }
  if (counters.partial_write) due.emplace_back(counters.partial_write, WatcherSignalKind::PartialWrite);
  if (counters.duplicate_event) due.emplace_back(counters.duplicate_event, WatcherSignalKind::DuplicateEvent);
  if (counters.source_unit_deleted)
    due.emplace_back(counters.source_unit_deleted, WatcherSignalKind::SourceUnitDeleted);
  // An empty result leaves the flush time alone, so quiet passes do not delay the next signal.
  // With 3 partial writes and 1 duplicate, two entries are returned, and all counters restart from
  // zero.
  if (!due.empty()) {
    counters.partial_write = counters.duplicate_event = counters.source_unit_deleted = 0;
    counters.last_flush = now;
  }
  return due;
}

void emit_watcher_signals(EventSink& sink, const std::filesystem::path& watched, WatchSignalCounters& counters,
                          SteadyInstant now, std::uint64_t epoch) {
  for (const auto& [count, kind] : take_due_watch_notices(counters, now)) {
    // watcher_log checks this as well; asking first spares building the text when logging is off.
    if (log_enabled()) {
      watcher_log(LogLevel::Debug, "event=watcher.signal kind=" + std::string(signal_kind_text(kind)) +
                                       " count=" + std::to_string(count));
    }
    sink.emit(kWatcherSignal, payload_json(WatcherSignalPayload{std::string(signal_kind_text(kind)), count,
                                                                path_text(watched), epoch}));
  }
}

void emit_event(EventSink& sink, const ScrivenerChangesPayload& payload) {
  sink.emit(kScrivenerChangesDetected, payload_json(payload));
}
void emit_event(EventSink& sink, const BinderChangedPayload& payload) {
  sink.emit(kScrivenerBinderChanged, payload_json(payload));
}
void emit_event(EventSink& sink, const FdxChangesPayload& payload) {
  sink.emit(kFdxChangesDetected, payload_json(payload));
}
void emit_event(EventSink& sink, std::string_view presence_event, const SourcePresencePayload& payload) {
  sink.emit(presence_event, payload_json(payload));
}

}  // namespace qc::watch
