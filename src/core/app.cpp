#include "core/app.h"

#include "core/json_write.h"

namespace qc {

void PlatformLink::emit_all(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (platform_) platform_->emit_all(event, payload);
}

void PlatformLink::sever() {
  std::lock_guard lock(mutex_);
  platform_ = nullptr;
}

App::App(platform::Platform& platform, AppState& state, Env env)
    : platform_(platform), link_(std::make_shared<PlatformLink>(platform)), state_(state), env_(std::move(env)) {}

App::~App() {
  // Before the runtime's threads stop and long before the platform goes: a watcher thread that
  // emits from now on drops its event.
  link_->sever();
}

void App::emit_all(const std::string& event, const Json& payload) {
  if (!write_json(payload)) return;
  platform_.emit_all(event, payload);
}

void App::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  if (!write_json(payload)) return;
  platform_.emit_to(window, event, payload);
}

void App::report_panic(std::string_view task, std::string_view message) const {
  if (panic_reporter_) panic_reporter_(task, message);
}

}  // namespace qc
