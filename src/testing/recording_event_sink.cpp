/*
 * Appends a copy of each emitted event to one vector, under a mutex that the readers lock too, so
 * a test may look while another thread emits. Results are handed back by value, so later events do
 * not change them.
 */
#include "testing/recording_event_sink.h"

namespace qc::testing {

void RecordingEventSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  records_.push_back({std::string(event), payload});
}

std::vector<RecordingEventSink::Record> RecordingEventSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordingEventSink::Record> RecordingEventSink::take() {
  std::lock_guard lock(mutex_);
  auto out = std::move(records_);
  // A moved-from vector is only sure to be valid, not empty; clearing it makes the next record the
  // first.
  records_.clear();
  return out;
}

std::vector<std::string> RecordingEventSink::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) out.push_back(r.event);
  return out;
}

std::vector<RecordingEventSink::Record> RecordingEventSink::named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  for (const auto& r : records_)
    if (r.event == event) out.push_back(r);
  return out;
}

std::size_t RecordingEventSink::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace qc::testing
