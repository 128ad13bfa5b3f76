#include "core/app.h"

#include "core/json_write.h"

namespace qc {

App::App(platform::Platform& platform, AppState& state) : platform_(platform), state_(state) {}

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
