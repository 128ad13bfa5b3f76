/*
 * Builds the JSON payloads of the watcher, sync and reader events from plain structs. Each to_json
 * overload writes its keys one by one, turning enum kinds into fixed names through name_of and
 * string lists into arrays. Every payload ends with the transition epoch it was given. Only the
 * watcher error is also sent from here, through the App.
 */
#include "core/event_payloads.h"

#include <array>

#include "core/app.h"

namespace qc {

std::string event_timestamp(std::chrono::system_clock::time_point when) {
  // The cast drops the fraction, so 1500 ms after 1970 becomes 1s, and the clamp turns -3 seconds
  // into 0s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return std::to_string(seconds < 0 ? 0 : seconds) + "s";
}

std::string event_timestamp_now() { return event_timestamp(std::chrono::system_clock::now()); }

std::string_view name_of(BinderChangeKind kind) {
  // The names stand in enumerator order, since the enum value is the index: Moved is 3 and gives
  // moved. A new enumerator needs its name at the same position, or the lookup picks a wrong name
  // or runs past the end.
  static constexpr std::array<std::string_view, 6> names{"added", "removed",           "renamed",
                                                         "moved", "compile_flag_changed", "section_changed"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view name_of(WatcherSignalKind kind) {
  static constexpr std::array<std::string_view, 3> names{"partial_write", "duplicate_event", "source_unit_deleted"};
  return names[static_cast<std::size_t>(kind)];
}

namespace {
Json texts(const std::vector<std::string>& list) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}
}  // namespace

Json to_json(const ScrivenerChangesPayload& p) {
  Json out = Json::object();
  out["bundle_path"] = p.bundle_path;
  out["changed_uuids"] = texts(p.changed_uuids);
  out["content_hash"] = p.content_hash;
  out["timestamp"] = p.timestamp;
  out["transition_epoch"] = p.transition_epoch;
  return out;
}

Json to_json(const BinderChangedPayload& p) {
  Json changes = Json::array();
  for (const auto& c : p.changes) {
    Json change = Json::object();
    change["uuid"] = c.uuid;
    change["change"] = name_of(c.change);
    changes.push_back(std::move(change));
  }
  Json out = Json::object();
  out["bundle_path"] = p.bundle_path;
  out["changes"] = std::move(changes);
  out["content_hash"] = p.content_hash;
  out["timestamp"] = p.timestamp;
  out["transition_epoch"] = p.transition_epoch;
  return out;
}

// No field tells a missing source from a recovered one, so the event name has to.
Json to_json(const SourcePresencePayload& p) {
  Json out = Json::object();
  out["path"] = p.path;
  out["timestamp"] = p.timestamp;
  out["transition_epoch"] = p.transition_epoch;
  return out;
}

Json to_json(const FdxChangesPayload& p) {
  Json out = Json::object();
  out["file_path"] = p.file_path;
  out["content_hash"] = p.content_hash;
  out["timestamp"] = p.timestamp;
  out["transition_epoch"] = p.transition_epoch;
  return out;
}

Json to_json(const WatcherErrorPayload& p) {
  Json out = Json::object();
  out["path"] = p.path;
  out["code"] = p.code;
  out["message"] = p.message;
  out["transition_epoch"] = p.transition_epoch;
  return out;
}

Json to_json(const WatcherSignalPayload& p) {
  Json out = Json::object();
  out["kind"] = name_of(p.kind);
  out["count"] = p.count;
  out["path"] = p.path;
  out["transition_epoch"] = p.transition_epoch;
  return out;
}

void emit_watcher_error(App& app, const std::string& path, const std::string& code, const std::string& message,
                        std::uint64_t epoch) {
  // The fields are filled by position, and the first three are all strings, so swapping two would
  // still compile.
  app.emit_all(kEventWatcherError, to_json(WatcherErrorPayload{path, code, message, epoch}));
}

}  // namespace qc
