#pragma once
// File-system seam of the watch loops: metadata (size, modification time, attributes), whole-file
// reads, folder listings, canonical paths and the type of the file system a path lies on.
// PosixFileSystem is the machine; FakeFileSystem (testing/fake_file_system.h) is an in-memory tree with
// error injection for tests. Implementations never throw.
#include <cerrno>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/expected.h"

namespace qc::watch {

namespace fs = std::filesystem;

enum class FsErrorKind { NotFound, PermissionDenied, InvalidInput, InvalidData, Interrupted, Other };

// The failure of one file operation. `code` carries a source error code ("source_too_large",
// "cloud_placeholder", ...) when the failure came from a guarded source read that refused the
// file; plain operating-system failures have none.
struct FsError {
  FsErrorKind kind = FsErrorKind::Other;
  std::string message;  // display text: the system's description, or the refusal's own text
  int os_error = 0;     // errno when the system reported the failure, else 0
  std::optional<std::string> code;

  static FsError from_errno(int err);
  static FsError not_found();
};

// A value or the FsError that prevented it.
template <class T>
using FsResult = Expected<T, FsError>;

// Modification time as nanoseconds since 1970 split in two; {0, 0} when the metadata has none or
// it lies before 1970. Only equality matters to the settle rule.
struct ModTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const ModTime&, const ModTime&) = default;
};

enum class FileType { Regular, Directory, Other };

struct FileStat {
  FileType type = FileType::Regular;
  std::uint64_t size = 0;
  ModTime modified;
  // Platform attribute bits. Linux has no cloud-placeholder attributes, so the real file system
  // always reports 0; the fake sets them to exercise the placeholder refusal.
  std::uint32_t attributes = 0;
  // Which file this is: the same path may name another file after a folder on the way was
  // replaced (moved away and a copy put back), which a watch on the old one never sees.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool is_directory() const { return type == FileType::Directory; }
  bool same_file(const FileStat& other) const { return device == other.device && inode == other.inode; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Metadata, links followed.
  virtual FsResult<FileStat> stat(const fs::path& path) const = 0;
  // The whole file as bytes.
  virtual FsResult<std::string> read(const fs::path& path) const = 0;
  // At most `max_bytes` of the file, so that a file which grows while it is read cannot make the
  // reader hold more than it would accept (the guarded reads ask for their cap plus one byte).
  // The default reads the whole file and cuts it; PosixFileSystem stops reading at the limit.
  virtual FsResult<std::string> read_at_most(const fs::path& path, std::uint64_t max_bytes) const {
    auto r = read(path);
    if (r && r.value().size() > max_bytes) r.value().resize(max_bytes);
    return r;
  }
  // The folder's entries as full paths (folder / name), in listing order, without "." and "..".
  // An entry that cannot be read is left out.
  virtual FsResult<std::vector<fs::path>> list(const fs::path& folder) const = 0;
  // Absolute path with every link resolved; the path must exist.
  virtual FsResult<fs::path> canonical(const fs::path& path) const = 0;
  // statfs f_type of the file system holding the path (can hang on a dead network mount: callers
  // that must not hang run it under a Prober).
  virtual FsResult<std::uint64_t> filesystem_type(const fs::path& path) const = 0;
};

// The machine's file system through POSIX calls. Stateless.
class PosixFileSystem final : public FileSystem {
 public:
  FsResult<FileStat> stat(const fs::path& path) const override;
  FsResult<std::string> read(const fs::path& path) const override;
  FsResult<std::string> read_at_most(const fs::path& path, std::uint64_t max_bytes) const override;
  FsResult<std::vector<fs::path>> list(const fs::path& folder) const override;
  FsResult<fs::path> canonical(const fs::path& path) const override;
  FsResult<std::uint64_t> filesystem_type(const fs::path& path) const override;
};

// Nanoseconds since 1970 of a (seconds, nanoseconds) pair as the settle rule stores it.
ModTime mod_time_from_unix(std::int64_t seconds, std::int64_t nanos);

}  // namespace qc::watch
