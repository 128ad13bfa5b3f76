#include "diagnostics/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qc::diagnostics {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

std::error_code remove_file_if_present(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  const std::error_code error = last_error();
  // A read-only file system answers EROFS before it looks for the name: a file that is not there
  // is still removed.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return {};
  return error;
}

}  // namespace qc::diagnostics
