/*
 * Finds the application's data folder from the environment, and makes private folders and files
 * through env/guarded_write.h.
 */
#include "platform/app_data.h"

#include "env/guarded_write.h"

#include <cstdlib>
#include <system_error>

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

std::error_code make_private_dir(const std::filesystem::path& folder) {
  // An empty path counts as success and makes nothing.
  if (folder.empty()) return {};
  // The constructor does the work; the temporary closes over nothing the caller needs, as the
  // error is returned by value.
  return PrivateFolder(folder).error();
}

std::error_code make_private_file(const std::filesystem::path& file) { return qc::make_private_file(file); }

}  // namespace qc::platform
