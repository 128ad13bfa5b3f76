#pragma once
// File-system seam of the program: metadata (size, modification time, attributes), whole-file
// reads, reads by open files below a folder, folder listings, canonical paths and the type of the
// file system a path lies on. PosixFileSystem is the machine; FakeFileSystem
// (testing/fake_file_system.h) is an in-memory tree with error injection for tests.
// Implementations never throw.
#include <cerrno>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/expected.h"

namespace qc {

namespace fs = std::filesystem;

enum class FsErrorKind { NotFound, PermissionDenied, InvalidInput, InvalidData, Interrupted, OutOfMemory, Other };

// What the guarded read (env/guarded_read.h) refused, with what its texts name.
struct SourceTooLarge {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
};
struct InvalidSourceSegment {
  std::string segment;
};
struct SourcePathNotConfined {
  std::filesystem::path path;
  std::filesystem::path root;
};
struct CloudPlaceholder {
  std::filesystem::path path;
};
using SourcePathError = std::variant<SourceTooLarge, InvalidSourceSegment, SourcePathNotConfined, CloudPlaceholder>;

// Bytes that are not valid UTF-8; the index is where the first invalid sequence begins.
struct Utf8DecodeError {
  std::size_t valid_up_to = 0;
};

// The failure of one file operation. `detail` and `code` name the refusal when the guarded read
// refused the file (`code` is its stable source error code: "source_too_large",
// "cloud_placeholder", ...); plain operating-system failures have neither.
struct FsError {
  FsErrorKind kind = FsErrorKind::Other;
  std::string message;  // display text: the system's description, or the refusal's own text
  int os_error = 0;     // errno when the system reported the failure, else 0
  std::optional<std::string> code;
  std::variant<std::monostate, SourceTooLarge, InvalidSourceSegment, SourcePathNotConfined, CloudPlaceholder,
               Utf8DecodeError>
      detail;

  static FsError from_errno(int err);
  static FsError not_found();
  static FsError from_source_error(SourcePathError error);
};

// The kind's log-safe word: "NotFound", "PermissionDenied", "InvalidInput", "InvalidData",
// "Interrupted", "OutOfMemory", "Other".
std::string_view fs_error_kind_word(FsErrorKind kind);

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

// Link is reported only by stat_below, which does not follow a link as the last part.
enum class FileType { Regular, Directory, Link, Other };

struct FileStat {
  FileType type = FileType::Regular;
  std::uint64_t size = 0;
  ModTime modified;
  ModTime changed;  // status change time: moves on every write, even one that puts `modified` back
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

class FileSystem;

// A file or folder held open by the file system that opened it (a descriptor, for the machine's),
// closed when this goes. Holds no allocation, so a read of many documents opens each for free.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const FileSystem& owner, int id) : owner_(&owner), id_(id) {}
  OpenFile(OpenFile&& other) noexcept : owner_(other.owner_), id_(other.id_) { other.owner_ = nullptr; }
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  int id() const { return id_; }
  void close();

 private:
  const FileSystem* owner_ = nullptr;
  int id_ = -1;
};

enum class OpenAs { Folder, File };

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

  // Reads by open files, for the guarded read: what is read is what was looked at, and nothing
  // on the way below a folder can lead elsewhere, even when it is swapped for a link meanwhile.
  // A folder to open files below (links followed).
  virtual FsResult<OpenFile> open_folder(const fs::path& folder) const = 0;
  // Metadata of `relative` below the open folder; a link as its last part is reported as a Link.
  virtual FsResult<FileStat> stat_below(const OpenFile& folder, const fs::path& relative) const = 0;
  // Opens the one plain name in the open folder without following it: a link fails (ELOOP for a
  // file). A file is opened to read, and never waits for a writer (a named pipe).
  virtual FsResult<OpenFile> open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const = 0;
  // Opens the file to read, links followed, without waiting for a writer either.
  virtual FsResult<OpenFile> open_file(const fs::path& path) const = 0;
  // Metadata of the open file itself, whatever its path names by now.
  virtual FsResult<FileStat> stat_open(const OpenFile& file) const = 0;
  // Up to `room` bytes from where the last read ended; 0 at the end of the file.
  virtual FsResult<std::size_t> read_open(const OpenFile& file, char* into, std::size_t room) const = 0;

 protected:
  friend class OpenFile;
  virtual void close(int id) const noexcept = 0;
};

// The machine's file system, for callers that are handed none (one stateless instance).
const FileSystem& machine_file_system();

// The machine's file system through POSIX calls. Stateless.
class PosixFileSystem final : public FileSystem {
 public:
  FsResult<FileStat> stat(const fs::path& path) const override;
  FsResult<std::string> read(const fs::path& path) const override;
  FsResult<std::string> read_at_most(const fs::path& path, std::uint64_t max_bytes) const override;
  FsResult<std::vector<fs::path>> list(const fs::path& folder) const override;
  FsResult<fs::path> canonical(const fs::path& path) const override;
  FsResult<std::uint64_t> filesystem_type(const fs::path& path) const override;
  FsResult<OpenFile> open_folder(const fs::path& folder) const override;
  FsResult<FileStat> stat_below(const OpenFile& folder, const fs::path& relative) const override;
  FsResult<OpenFile> open_below(const OpenFile& folder, const fs::path& name, OpenAs as) const override;
  FsResult<OpenFile> open_file(const fs::path& path) const override;
  FsResult<FileStat> stat_open(const OpenFile& file) const override;
  FsResult<std::size_t> read_open(const OpenFile& file, char* into, std::size_t room) const override;

 protected:
  void close(int id) const noexcept override;
};

// Nanoseconds since 1970 of a (seconds, nanoseconds) pair as the settle rule stores it.
ModTime mod_time_from_unix(std::int64_t seconds, std::int64_t nanos);

}  // namespace qc
