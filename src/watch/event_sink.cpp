#include "watch/event_sink.h"

#include "core/app.h"

namespace qc::watch {

void PlatformEventSink::emit(std::string_view event, const Json& payload) {
  // A failed emit is dropped: events are never retried, logged or reported.
  try {
    link_->emit_all(std::string(event), payload);
  } catch (...) {
  }
}

}  // namespace qc::watch
