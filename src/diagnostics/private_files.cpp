#include "diagnostics/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qc::diagnostics {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes, WriteMode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
  const int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return last_error();
  std::error_code result;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !result) result = last_error();
  return result;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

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
