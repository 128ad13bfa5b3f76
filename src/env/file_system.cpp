/*
 * Implements the file system interface with POSIX calls and turns each failed call into an FsError
 * built from errno. Files can be read whole by path, or step by step through an OpenFile, which
 * owns a descriptor and closes it through the file system that opened it. The calls ending in
 * "below" work relative to an open folder and do not follow a link in the last name.
 */
#include "env/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

namespace qc {

FsError FsError::from_errno(int err) {
  FsError e;
  e.os_error = err;
  e.message = std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
  switch (err) {
    case ENOENT:
    // A path that runs through a regular file names nothing, so it counts as not found, like a
    // missing entry.
    case ENOTDIR:
      e.kind = FsErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      e.kind = FsErrorKind::PermissionDenied;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      e.kind = FsErrorKind::InvalidInput;
      break;
    case EINTR:
      e.kind = FsErrorKind::Interrupted;
      break;
    case ENOMEM:
      e.kind = FsErrorKind::OutOfMemory;
      break;
    default:
      // The kind is coarse here, but os_error and the message still carry the exact code.
      e.kind = FsErrorKind::Other;
      break;
  }
  return e;
}

FsError FsError::not_found() { return from_errno(ENOENT); }

std::string_view fs_error_kind_word(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::NotFound:
      return "NotFound";
    case FsErrorKind::PermissionDenied:
      return "PermissionDenied";
    case FsErrorKind::InvalidInput:
      return "InvalidInput";
    case FsErrorKind::InvalidData:
      return "InvalidData";
    case FsErrorKind::Interrupted:
      return "Interrupted";
    case FsErrorKind::OutOfMemory:
      return "OutOfMemory";
    case FsErrorKind::Other:
      break;
  }
  return "Other";
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Moving a file onto itself must not close it. Otherwise the file held so far is closed first,
  // and the source loses its owner so that the descriptor is closed once.
  if (this != &other) {
    close();
    owner_ = other.owner_;
    id_ = other.id_;
    other.owner_ = nullptr;
  }
  return *this;
}

void OpenFile::close() {
  if (owner_) owner_->close(id_);
  // Clearing the owner makes a second close do nothing; without it a descriptor number reused by
  // then could be closed.
  owner_ = nullptr;
  id_ = -1;
}

const FileSystem& machine_file_system() {
  // Built on first use and kept until the process ends, which lets machine_env point to it without
  // owning it.
  static const PosixFileSystem instance;
  return instance;
}

namespace {

FileStat file_stat_of(const struct ::stat& st) {
  FileStat out;
  out.type = S_ISDIR(st.st_mode)   ? FileType::Directory
             : S_ISREG(st.st_mode) ? FileType::Regular
             : S_ISLNK(st.st_mode) ? FileType::Link
                                   : FileType::Other;
  // A negative size would become a huge number in the unsigned field.
  out.size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  out.modified = mod_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  out.changed = mod_time_from_unix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  return out;
}

// Non-blocking, so that a named pipe put where a manuscript was expected cannot hold the open (and
// the thread) until some writer comes; regular files ignore the flag.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

FsResult<OpenFile> opened(const FileSystem& owner, int fd) {
  if (fd < 0) return FsError::from_errno(errno);
  return OpenFile(owner, fd);
}

}  // namespace

// Times before 1970 become the default value: -1 second would otherwise wrap to the largest 64-bit
// count.
ModTime mod_time_from_unix(std::int64_t seconds, std::int64_t nanos) {
  if (seconds < 0 || nanos < 0) return {};
  return ModTime{static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanos)};
}

FsResult<FileStat> PosixFileSystem::stat(const fs::path& path) const {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return FsError::from_errno(errno);
  return file_stat_of(st);
}

FsResult<std::string> PosixFileSystem::read(const fs::path& path) const {
  return read_at_most(path, std::numeric_limits<std::uint64_t>::max());
}

// A longer file is cut at max_bytes without an error. With a limit of 100000 the first read asks
// for 65536 bytes and the following ones for at most the 34464 left after it.
FsResult<std::string> PosixFileSystem::read_at_most(const fs::path& path, std::uint64_t max_bytes) const {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FsError::from_errno(errno);
  std::string out;
  char buffer[65536];
  while (out.size() < max_bytes) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, max_bytes - out.size());
    ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return FsError::from_errno(err);
    }
    if (n == 0) break;
    // Caught here so that the descriptor is closed; an exception leaving the function would leak
    // it.
    try {
      out.append(buffer, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return FsError::from_errno(ENOMEM);
    }
  }
  ::close(fd);
  return out;
}

FsResult<std::vector<fs::path>> PosixFileSystem::list(const fs::path& folder) const {
  // The deleter closes the folder on every way out.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return FsError::from_errno(errno);
  std::vector<fs::path> out;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // end of listing, or an unreadable entry: both end what can be listed
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Entries keep the order readdir gives them, which is not sorted.
    out.push_back(folder / std::string(name));
  }
  return out;
}

FsResult<fs::path> PosixFileSystem::canonical(const fs::path& path) const {
  // Given no buffer, realpath allocates the result with malloc, hence free. It fails when the path
  // does not exist.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return FsError::from_errno(errno);
  return fs::path(resolved.get());
}

FsResult<std::uint64_t> PosixFileSystem::filesystem_type(const fs::path& path) const {
  struct ::statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return FsError::from_errno(errno);
  // Magic numbers are 32-bit; some ABIs sign-extend them into f_type.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.f_type));
}

FsResult<OpenFile> PosixFileSystem::open_folder(const fs::path& folder) const {
  // An O_PATH descriptor serves as a starting point for the calls below and cannot be read itself;
  // opening it needs no read permission on the folder.
  return opened(*this, ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

FsResult<FileStat> PosixFileSystem::stat_below(const OpenFile& folder, const fs::path& relative) const {
  struct ::stat st {};
  // A link as the last name is described itself, so the type can be Link; links in earlier parts
  // of the path are followed.
  if (::fstatat(folder.id(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FsError::from_errno(errno);
  return file_stat_of(st);
}

FsResult<OpenFile> PosixFileSystem::open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const {
  // A link at this name is an error instead of being followed: opened as a file it gives ELOOP, of
  // kind Other, and as a folder ENOTDIR, of kind NotFound.
  const int flags = as == OpenAs::Folder ? O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC : kReadFlags | O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(folder.id(), name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return opened(*this, fd);
}

FsResult<OpenFile> PosixFileSystem::open_file(const fs::path& path) const {
  int fd;
  do {
    // Unlike open_below, this follows a link at the end of the path.
    fd = ::open(path.c_str(), kReadFlags);
  } while (fd < 0 && errno == EINTR);
  return opened(*this, fd);
}

FsResult<FileStat> PosixFileSystem::stat_open(const OpenFile& file) const {
  struct ::stat st {};
  // Asks the descriptor, so the answer is about the opened file even if its path names another one
  // by now.
  if (::fstat(file.id(), &st) != 0) return FsError::from_errno(errno);
  return file_stat_of(st);
}

FsResult<std::size_t> PosixFileSystem::read_open(const OpenFile& file, char* into, std::size_t room) const {
  for (;;) {
    const ssize_t n = ::read(file.id(), into, room);
    // Zero means the end of the file when room is not zero. A read may return less than room, so a
    // caller that wants more has to call again.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return FsError::from_errno(errno);
  }
}

void PosixFileSystem::close(int id) const noexcept {
  // Ignores the -1 of a file that is not open.
  if (id >= 0) ::close(id);
}

}  // namespace qc
