#include "platform/app_data.h"

#include <cstdlib>

namespace qc::platform {

std::optional<std::filesystem::path> resolve_app_data_dir() {
  // The XDG base-directory rules ignore relative values.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
  return std::nullopt;
}

}  // namespace qc::platform
