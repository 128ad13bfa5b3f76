#include "desktop/mini_status.h"

#include "common/utf8.h"
#include "core/json_forms.h"
#include "desktop/surfaces.h"

namespace qc::desktop {

MiniStatus bound_mini_status(MiniStatus status) {
  if (status.kinds.size() > kMaxMiniKinds) status.kinds.resize(kMaxMiniKinds);
  for (auto& kind : status.kinds) kind = std::string(utf8_prefix(kind, kMaxMiniText));
  if (status.state) status.state = std::string(utf8_prefix(*status.state, kMaxMiniText));
  return status;
}

void publish_mini_status(App& app, MiniStatus status) {
  const MiniStatus bounded = bound_mini_status(std::move(status));
  {
    auto lock = app.state().mini_status.lock();
    if (!lock.poisoned()) *lock = bounded;
  }
  // Forwarded also when it could not be stored; nobody hears it without a mini window.
  app.emit_to(kMiniWindow, "mini:status", mini_status_json(bounded));
}

std::optional<MiniStatus> mini_get_status(App& app) {
  auto lock = app.state().mini_status.lock();
  if (lock.poisoned()) return std::nullopt;
  return *lock;
}

void mini_open_main(App& app) {
  auto& desktop = app.platform();
  if (!desktop.has_window(kMainWindow)) return;
  desktop.show_window(kMainWindow);
  desktop.unminimize_window(kMainWindow);
  desktop.focus_window(kMainWindow);
}

}  // namespace qc::desktop
