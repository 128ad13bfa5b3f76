#pragma once
// Keeps every emitted event, in order, for a test to look at.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "watch/event_sink.h"

namespace qc::testing {

class RecordingEventSink final : public watch::EventSink {
 public:
  struct Record {
    std::string event;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override;

  std::vector<Record> records() const;
  std::vector<Record> take();              // records so far, then forgets them
  std::vector<std::string> names() const;  // event names in order
  std::vector<Record> named(std::string_view event) const;
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace qc::testing
