#pragma once
// Event-sink seam: where watcher events go. Events are fire-and-forget: emit never fails towards
// the caller and nothing is retried. PlatformEventSink sends to every web view through the desktop
// seam; tests keep what was emitted (testing/recording_event_sink.h).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qc {
class PlatformLink;
}

namespace qc::watch {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Emits through the App's platform link, so that a watcher thread still running at exit emits
// into nothing rather than into a platform being destroyed.
class PlatformEventSink final : public EventSink {
 public:
  explicit PlatformEventSink(std::shared_ptr<PlatformLink> link) : link_(std::move(link)) {}
  void emit(std::string_view event, const Json& payload) override;

 private:
  std::shared_ptr<PlatformLink> link_;
};

}  // namespace qc::watch
