#pragma once
// The one guarded read of every manuscript file (.fdx, .scrivx, content.rtf), over the
// file-system seam, so that the readers, the watch loops and the sync read by the same rules and
// a test's file system reaches every read: cloud-only placeholders are refused unopened, only a
// regular file is read (looked at before the open and again on the open file), files over
// MAX_SOURCE_BYTES are refused by metadata and by counting, and the text must be UTF-8.
// Refusals travel as FsError records; source_error_code turns a failure into the stable code
// that watcher errors and unreadable units carry. Callable from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/expected.h"
#include "env/file_system.h"

namespace qc {

inline constexpr std::uint64_t MAX_SOURCE_BYTES = 52'428'800;  // 50 MiB; exactly this is accepted

// Windows attribute bits of a cloud-only placeholder: offline, recall-on-open,
// recall-on-data-access.
inline constexpr std::uint32_t kCloudPlaceholderAttributes = 0x441000;

// Display text ("source file {} is {} bytes, exceeds the {}-byte cap" and the others) and the
// diagnostic form (record name, then each field name and value in order).
std::string display_text(const SourcePathError& error);
std::string debug_text(const SourcePathError& error);

// The whole file as UTF-8 text (a byte-order mark is kept), or the failure: CloudPlaceholder,
// SourceTooLarge (by metadata or by counting up to MAX_SOURCE_BYTES + 1 bytes read), the system's
// open and read errors, or InvalidData with a Utf8DecodeError. Error records name `path` as given.
FsResult<std::string> read_source_file(const FileSystem& fs, const std::filesystem::path& path);
// The same read into `bytes`, whose room is kept for the next file (its contents are replaced).
Expected<void, FsError> read_source_file_into(const FileSystem& fs, const std::filesystem::path& path,
                                              std::string& bytes);

// "permission_denied", "source_too_large", "invalid_source_segment", "source_path_not_confined",
// "cloud_placeholder", or none.
std::optional<std::string> source_error_code(const FsError& error);

// Reads the file at `path` (absolute, or relative to `root`) only when, with every link resolved,
// it lies under the canonical root; SourcePathNotConfined otherwise, and for any ".." step or a
// NUL byte. A root that cannot be canonicalised gives the system's error (NotFound when missing).
FsResult<std::string> confined_source_path(const FileSystem& fs, const std::filesystem::path& path,
                                           const std::filesystem::path& root);

// The root of confined reads, canonicalised once for the documents of one read. Each read then
// opens its path's folders one below the other from the open root, without following links,
// instead of canonicalising the whole path again, and falls back to the full resolution for
// anything but plain names of real folders and files (links, ".", missing or unreadable parts),
// so that it refuses exactly what confined_source_path refuses. Reads hold no state of their
// own: threads may share one root, each with its own buffer.
class ConfinedRoot {
 public:
  ConfinedRoot(const FileSystem& fs, const std::filesystem::path& root);
  ConfinedRoot(const ConfinedRoot&) = delete;
  ConfinedRoot& operator=(const ConfinedRoot&) = delete;

  FsResult<std::string> read(const std::filesystem::path& path) const;
  // The same read into `bytes`, whose room is kept for the next document.
  Expected<void, FsError> read_into(const std::filesystem::path& path, std::string& bytes) const;

 private:
  // The read by open folders below the root, or none when the path needs the full resolution.
  std::optional<Expected<void, FsError>> read_plain(const std::filesystem::path& path, std::string& bytes) const;
  Expected<void, FsError> read_resolved(const std::filesystem::path& path, bool plain, std::string& bytes) const;

  const FileSystem& fs_;
  std::filesystem::path canonical_;
  std::optional<FsError> root_error_;  // why the root could not be canonicalised
  std::optional<OpenFile> folder_;     // the canonical root, open; none when it could not be opened
};

}  // namespace qc
