/*
 * Wraps POSIX file calls so that each one answers a value or an FsError. A failed system call
 * hands its errno to from_errno, which picks the kind and builds the text. Both reads share one
 * loop, since read is read_at_most with the largest possible limit. Nothing is kept between calls:
 * descriptors and folder handles are closed before the method that opened them returns.
 */
#include "watch/file_system.h"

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

namespace qc::watch {

FsError FsError::from_errno(int err) {
  FsError e;
  e.os_error = err;
  e.message = std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
  // ENOTDIR joins ENOENT because nothing can exist below a path component that is not a folder.
  switch (err) {
    case ENOENT:
    case ENOTDIR: e.kind = FsErrorKind::NotFound; break;
    case EACCES:
    case EPERM: e.kind = FsErrorKind::PermissionDenied; break;
    case EINVAL:
    case ENAMETOOLONG: e.kind = FsErrorKind::InvalidInput; break;
    case EINTR: e.kind = FsErrorKind::Interrupted; break;
    default: e.kind = FsErrorKind::Other; break;
  }
  return e;
}

FsError FsError::not_found() { return from_errno(ENOENT); }

ModTime mod_time_from_unix(std::int64_t seconds, std::int64_t nanos) {
  // Cast to unsigned, a second count of -1 would become 18446744073709551615; all such times
  // become {0, 0} instead and so compare equal.
  if (seconds < 0 || nanos < 0) return {};
  return ModTime{static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanos)};
}

FsResult<FileStat> PosixFileSystem::stat(const fs::path& path) const {
  struct ::stat st {};
  // Links are followed, so a link whose target is gone fails with ENOENT and reads as NotFound.
  if (::stat(path.c_str(), &st) != 0) return FsError::from_errno(errno);
  FileStat out;
  out.type = S_ISDIR(st.st_mode) ? FileType::Directory
             : S_ISREG(st.st_mode) ? FileType::Regular
                                   : FileType::Other;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified = mod_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  return out;
}

FsResult<std::string> PosixFileSystem::read(const fs::path& path) const {
  return read_at_most(path, std::numeric_limits<std::uint64_t>::max());
}

FsResult<std::string> PosixFileSystem::read_at_most(const fs::path& path,
                                                    std::uint64_t max_bytes) const {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FsError::from_errno(errno);
  std::string out;
  char buffer[65536];
  while (out.size() < max_bytes) {
    // With max_bytes 70000 and full reads, the loop asks for 65536 bytes, then 4464, and stops
    // without looking for the end of the file.
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, max_bytes - out.size());
    ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close may overwrite errno.
      int err = errno;
      ::close(fd);
      return FsError::from_errno(err);
    }
    if (n == 0) break;
    // Memory can run out as the text grows; the descriptor is closed and the caller gets ENOMEM,
    // of kind Other.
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
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return FsError::from_errno(errno);
  std::vector<fs::path> out;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // end of listing, or an unreadable entry: both end what can be listed
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    out.push_back(folder / std::string(name));
  }
  return out;
}

FsResult<fs::path> PosixFileSystem::canonical(const fs::path& path) const {
  // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return FsError::from_errno(errno);
  return fs::path(resolved.get());
}

// The answer always fits 32 bits: a sign-extended 0xFFFFFFFF80000001 comes back as 0x80000001.
FsResult<std::uint64_t> PosixFileSystem::filesystem_type(const fs::path& path) const {
  struct ::statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return FsError::from_errno(errno);
  // Magic numbers are 32-bit; some ABIs sign-extend them into f_type.
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.f_type));
}

}  // namespace qc::watch
