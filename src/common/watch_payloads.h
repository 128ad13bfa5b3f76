#pragma once
// The watcher events: their names, payload records and JSON forms. Watching owns them, but the sync
// job reports unreadable units with the same "watcher:error", so they sit at the bottom of the tree
// where both reach them. Each payload is one compact JSON object with every key present, in the
// order declared here.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qc {

inline constexpr std::string_view kScrivenerChangesDetected = "scrivener:changes-detected";
inline constexpr std::string_view kScrivenerBinderChanged = "scrivener:binder-changed";
inline constexpr std::string_view kScrivenerSourceMissing = "scrivener:source-missing";
inline constexpr std::string_view kScrivenerSourceRecovered = "scrivener:source-recovered";
inline constexpr std::string_view kFdxChangesDetected = "fdx:changes-detected";
inline constexpr std::string_view kFdxSourceMissing = "fdx:source-missing";
inline constexpr std::string_view kFdxSourceRecovered = "fdx:source-recovered";
inline constexpr std::string_view kWatcherError = "watcher:error";
inline constexpr std::string_view kWatcherSignal = "watcher:signal";

struct ScrivenerChangesPayload {
  std::string bundle_path;
  std::vector<std::string> changed_uuids;
  std::string content_hash;
  std::string timestamp;
  std::uint64_t transition_epoch = 0;
};

struct BinderChange {
  std::string uuid;
  std::string change;  // text of a BinderChangeKind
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
  std::string kind;  // text of a WatcherSignalKind
  std::uint64_t count = 0;
  std::string path;
  std::uint64_t transition_epoch = 0;
};

// Whole seconds since 1970 followed by "s"; "0s" for a clock before 1970.
std::string event_timestamp(std::chrono::system_clock::time_point now);

// JSON forms. Texts that are not valid UTF-8 are written with U+FFFD in place of the bad bytes,
// so that serialising a payload can never fail.
Json payload_json(const ScrivenerChangesPayload& p);
Json payload_json(const BinderChange& c);
Json payload_json(const BinderChangedPayload& p);
Json payload_json(const SourcePresencePayload& p);
Json payload_json(const FdxChangesPayload& p);
Json payload_json(const WatcherErrorPayload& p);
Json payload_json(const WatcherSignalPayload& p);

}  // namespace qc
