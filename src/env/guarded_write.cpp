#include "env/guarded_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "common/log.h"

namespace qc {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Once per name and process: a planted debug.log would otherwise be reported for every line.
void report_link(const std::filesystem::path& folder, std::string_view name) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> reported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.emplace(name).second) return;
  }
  std::fprintf(stderr, "quenbrix-companion: refused the link at %s; going on without it\n", (folder / name).c_str());
  // The debug log itself may be the link: its own refusal must not write through it again.
  static thread_local bool reporting = false;
  if (reporting) return;
  reporting = true;
  QC_LOG(LogLevel::Warn, "quenbrix_companion", "event=data_folder.link_refused file=" + std::string(name));
  reporting = false;
}

bool is_link_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Only this user's own file or folder is taken, and closed to others when it was open.
std::error_code check_owned(int fd, bool folder, bool tighten = true) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return last_error();
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return std::make_error_code(folder ? std::errc::not_a_directory : std::errc::invalid_argument);
  }
  if (st.st_uid != geteuid()) return std::make_error_code(std::errc::permission_denied);
  if (tighten && (st.st_mode & 077) != 0 && fchmod(fd, folder ? 0700 : 0600) != 0) return last_error();
  return {};
}

}  // namespace

PrivateFolder::PrivateFolder(const std::filesystem::path& folder) : path_(folder) {
  std::filesystem::path built;
  for (const auto& piece : folder) {
    built /= piece;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      error_ = last_error();
      return;
    }
  }
  check_open(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

PrivateFolder::PrivateFolder(const PrivateFolder& parent, std::string_view name) : path_(parent.path() / name) {
  if (!parent.ok()) {
    error_ = parent.error();
    return;
  }
  const std::string n(name);
  if (mkdirat(parent.fd(), n.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = last_error();
    return;
  }
  const int fd = openat(parent.fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && is_link_at(parent.fd(), n)) {
    error_ = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    report_link(parent.path(), name);
    return;
  }
  check_open(fd);
}

void PrivateFolder::check_open(int fd) {
  if (fd < 0) {
    error_ = last_error();
    return;
  }
  fd_ = fd;
  // The current folder stands in for a data folder that cannot be resolved: it is the user's
  // own folder, not ours to close.
  if ((error_ = check_owned(fd_, true, path_ != "."))) {
    close(fd_);
    fd_ = -1;
  }
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) close(fd_);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), error_(other.error_) {
  other.fd_ = -1;
}

int open_private_file(const PrivateFolder& folder, std::string_view name, int flags, std::error_code& error) {
  if (!folder.ok()) {
    error = folder.error();
    return -1;
  }
  const std::string n(name);
  const int fd = openat(folder.fd(), n.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    error = last_error();
    if (errno == ELOOP) report_link(folder.path(), name);
    return -1;
  }
  // A folder, a fifo or another user's file in the way is never written (O_NONBLOCK: a fifo
  // without a reader would hold the open forever; it changes nothing for a regular file).
  if ((error = check_owned(fd, false))) {
    close(fd);
    return -1;
  }
  return fd;
}

std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes, WriteMode mode) {
  const PrivateFolder folder(file.parent_path());
  std::error_code error;
  const int fd = open_private_file(folder, file.filename().string(),
                                   O_WRONLY | (mode == WriteMode::Append ? O_APPEND : O_TRUNC), error);
  if (fd < 0) return error;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

std::error_code make_private_file(const std::filesystem::path& file) {
  const PrivateFolder folder(file.parent_path());
  std::error_code error;
  const int fd = open_private_file(folder, file.filename().string(), O_RDWR, error);
  if (fd >= 0) close(fd);
  return error;
}

std::optional<std::string> read_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

}  // namespace qc
