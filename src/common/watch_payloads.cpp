/*
 * Turns watcher event records into JSON objects and formats a clock reading as text. One overload
 * per record copies its fields under fixed keys, and the overload for a list of binder changes
 * calls the one for a single change. Strings pass through one helper that repairs bad UTF-8, while
 * epochs and counts stay numbers. The functions share no state, so they need no order of calls.
 */
#include "common/watch_payloads.h"

#include "common/utf8.h"

namespace qc {

namespace {
// Valid text is copied unchanged. The repair loses information: two paths that differ only in a
// bad byte can read the same in the JSON.
Json text(const std::string& s) { return Json(utf8_valid(s) ? s : utf8_lossy(s)); }
}  // namespace

std::string event_timestamp(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // duration_cast truncates towards zero, so -0.5 s would read 0 too: both mean "before 1970".
  if (secs < 0) secs = 0;
  // Part seconds are cut, not rounded, so 1.9 s after 1970 gives "1s".
  return std::to_string(secs) + "s";
}

Json payload_json(const ScrivenerChangesPayload& p) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  Json uuids = Json::array();
  for (const auto& u : p.changed_uuids) uuids.push_back(text(u));
  Json j = Json::object();
  j["bundle_path"] = text(p.bundle_path);
  j["changed_uuids"] = std::move(uuids);
  j["content_hash"] = text(p.content_hash);
  j["timestamp"] = text(p.timestamp);
  j["transition_epoch"] = p.transition_epoch;
  return j;
}

Json payload_json(const BinderChange& c) {
  Json j = Json::object();
  j["uuid"] = text(c.uuid);
  j["change"] = text(c.change);
  return j;
}

Json payload_json(const BinderChangedPayload& p) {
  Json changes = Json::array();
  for (const auto& c : p.changes) changes.push_back(payload_json(c));
  Json j = Json::object();
  j["bundle_path"] = text(p.bundle_path);
  j["changes"] = std::move(changes);
  j["content_hash"] = text(p.content_hash);
  j["timestamp"] = text(p.timestamp);
  j["transition_epoch"] = p.transition_epoch;
  return j;
}

Json payload_json(const SourcePresencePayload& p) {
  Json j = Json::object();
  j["path"] = text(p.path);
  j["timestamp"] = text(p.timestamp);
  j["transition_epoch"] = p.transition_epoch;
  return j;
}

Json payload_json(const FdxChangesPayload& p) {
  Json j = Json::object();
  j["file_path"] = text(p.file_path);
  j["content_hash"] = text(p.content_hash);
  j["timestamp"] = text(p.timestamp);
  j["transition_epoch"] = p.transition_epoch;
  return j;
}

Json payload_json(const WatcherErrorPayload& p) {
  Json j = Json::object();
  j["path"] = text(p.path);
  j["code"] = text(p.code);
  j["message"] = text(p.message);
  j["transition_epoch"] = p.transition_epoch;
  return j;
}

Json payload_json(const WatcherSignalPayload& p) {
  Json j = Json::object();
  j["kind"] = text(p.kind);
  j["count"] = p.count;
  j["path"] = text(p.path);
  j["transition_epoch"] = p.transition_epoch;
  return j;
}

}  // namespace qc
