#include "core/settings_access.h"

#include "core/app.h"

namespace qc {

std::optional<std::string> read_setting(App& app, std::string_view key) {
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return std::nullopt;
  // Store wiring: read `key` from the settings table of **lock here once src/store lands.
  (void)key;
  return std::nullopt;
}

}  // namespace qc
