#pragma once
// The events that the watchers and the sync and reader jobs send to every web view, with the
// JSON forms of their payloads: compact, keys in declared order, no key ever absent or null.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qc {

class App;

inline constexpr const char* kEventScrivenerChanges = "scrivener:changes-detected";
inline constexpr const char* kEventBinderChanged = "scrivener:binder-changed";
inline constexpr const char* kEventScrivenerMissing = "scrivener:source-missing";
inline constexpr const char* kEventScrivenerRecovered = "scrivener:source-recovered";
inline constexpr const char* kEventFdxChanges = "fdx:changes-detected";
inline constexpr const char* kEventFdxMissing = "fdx:source-missing";
inline constexpr const char* kEventFdxRecovered = "fdx:source-recovered";
inline constexpr const char* kEventWatcherError = "watcher:error";
inline constexpr const char* kEventWatcherSignal = "watcher:signal";

// Whole seconds since 1970 followed by "s"; "0s" for a clock before 1970.
std::string event_timestamp(std::chrono::system_clock::time_point when);
std::string event_timestamp_now();

enum class BinderChangeKind { Added, Removed, Renamed, Moved, CompileFlagChanged, SectionChanged };
enum class WatcherSignalKind { PartialWrite, DuplicateEvent, SourceUnitDeleted };
std::string_view name_of(BinderChangeKind kind);
std::string_view name_of(WatcherSignalKind kind);

struct ScrivenerChangesPayload {
  std::string bundle_path;
  std::vector<std::string> changed_uuids;
  std::string content_hash;
  std::string timestamp;
  std::uint64_t transition_epoch = 0;
};

struct BinderChange {
  std::string uuid;
  BinderChangeKind change = BinderChangeKind::Added;
};

struct BinderChangedPayload {
  std::string bundle_path;
  std::vector<BinderChange> changes;
  std::string content_hash;
  std::string timestamp;
  std::uint64_t transition_epoch = 0;
};

struct SourcePresencePayload {
  std::string path;
  std::string timestamp;
  std::uint64_t transition_epoch = 0;
};

struct FdxChangesPayload {
  std::string file_path;
  std::string content_hash;
  std::string timestamp;
  std::uint64_t transition_epoch = 0;
};

struct WatcherErrorPayload {
  std::string path;
  std::string code;
  std::string message;
  std::uint64_t transition_epoch = 0;
};

struct WatcherSignalPayload {
  WatcherSignalKind kind = WatcherSignalKind::PartialWrite;
  std::uint64_t count = 0;
  std::string path;
  std::uint64_t transition_epoch = 0;
};

Json to_json(const ScrivenerChangesPayload& payload);
Json to_json(const BinderChangedPayload& payload);
Json to_json(const SourcePresencePayload& payload);
Json to_json(const FdxChangesPayload& payload);
Json to_json(const WatcherErrorPayload& payload);
Json to_json(const WatcherSignalPayload& payload);

// Sends "watcher:error" to every web view. A payload that cannot be delivered is dropped; the
// caller gets nothing back.
void emit_watcher_error(App& app, const std::string& path, const std::string& code, const std::string& message,
                        std::uint64_t epoch);

}  // namespace qc
