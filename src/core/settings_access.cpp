/*
 * Reads and writes one setting under the database lock, turning failures into an empty result or a
 * skipped write.
 */
#include "core/settings_access.h"

#include "core/app.h"
#include "store/settings.h"

namespace qc {

std::optional<std::string> read_setting(App& app, std::string_view key) {
  auto lock = app.state().db.lock();
  // The lock can be sound while its slot holds no store.
  if (lock.poisoned() || !*lock) return std::nullopt;
  auto value = store::settings_get(**lock, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

void write_setting(App& app, std::string_view key, std::string_view value) {
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return;
  (void)store::settings_put(**lock, key, value);
}

}  // namespace qc
