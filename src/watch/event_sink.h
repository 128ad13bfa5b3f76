#pragma once
// Event-sink seam: where watcher events go. Events are fire-and-forget: emit never fails towards
// the caller and nothing is retried. PlatformEventSink sends to every web view through the desktop
// seam; tests keep what was emitted (testing/recording_event_sink.h).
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

}  // namespace qc::watch
