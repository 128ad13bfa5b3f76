#include "platform/app_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Only what this user owns is tightened, and never through a link.
void close_to_others(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != geteuid()) return;
  if ((st.st_mode & 077) != 0) (void)chmod(path.c_str(), mode);
}

}  // namespace

std::error_code make_private_dir(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::filesystem::path built;
  for (const auto& piece : folder) {
    built /= piece;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  }
  close_to_others(folder, 0700);
  return {};
}

void make_private_file(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    close(fd);
    return;
  }
  close_to_others(file, 0600);
}

}  // namespace qc::platform
