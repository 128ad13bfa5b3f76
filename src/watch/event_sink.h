#pragma once
// Event-sink seam: where watcher events go. Events are fire-and-forget: emit never fails towards
// the caller and nothing is retried. PlatformEventSink sends to every web view through the desktop
// seam; RecordingEventSink keeps what was emitted for tests.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qc::platform {
class Platform;
}

namespace qc::watch {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

class PlatformEventSink final : public EventSink {
 public:
  explicit PlatformEventSink(platform::Platform& platform) : platform_(platform) {}
  void emit(std::string_view event, const Json& payload) override;

 private:
  platform::Platform& platform_;
};

class RecordingEventSink final : public EventSink {
 public:
  struct Record {
    std::string event;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override;

  std::vector<Record> records() const;
  std::vector<Record> take();                          // records so far, then forgets them
  std::vector<std::string> names() const;              // event names in order
  std::vector<Record> named(std::string_view event) const;
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace qc::watch
