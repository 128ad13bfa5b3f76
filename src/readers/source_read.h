#pragma once
// The one guarded read of every manuscript file (.fdx, .scrivx, content.rtf) and the path checks
// that keep reads inside a Scrivener bundle. Refusals travel as SourcePathError records inside an
// IoError; source_error_code turns a failure into the stable code that watcher errors and
// unreadable units carry. Plain functions without state, callable from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/expected.h"

namespace qc::readers {

inline constexpr std::uint64_t MAX_SOURCE_BYTES = 52'428'800;  // 50 MiB; exactly this is accepted

// Windows attribute bits of a cloud-only placeholder: offline, recall-on-open,
// recall-on-data-access.
inline constexpr std::uint32_t kCloudPlaceholderAttributes = 0x441000;

enum class IoErrorKind { NotFound, PermissionDenied, InvalidInput, InvalidData, Interrupted, OutOfMemory, Other };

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

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::variant<std::monostate, SourceTooLarge, InvalidSourceSegment, SourcePathNotConfined, CloudPlaceholder,
               Utf8DecodeError>
      detail;
  std::string message;  // the display text: the detail's own text, else the system's text
  int os_error = 0;     // errno of a system failure, 0 otherwise

  static IoError from_errno(int err);
  static IoError from_source_error(SourcePathError error);
};

// Display text ("source file {} is {} bytes, exceeds the {}-byte cap" and the others) and the
// diagnostic form (record name, then each field name and value in order).
std::string display_text(const SourcePathError& error);
std::string debug_text(const SourcePathError& error);

// The file attributes that mark cloud placeholders. Linux has no placeholder files, so the real
// implementation reports none; tests pass their own to reach the placeholder path. The documents
// of one read are read on several threads, which ask at the same time.
class SourceFileAttributes {
 public:
  virtual ~SourceFileAttributes() = default;
  // The attribute bits of the file (links followed), or none when they cannot be read.
  virtual std::optional<std::uint32_t> attributes(const std::filesystem::path& path) const = 0;
};
const SourceFileAttributes& system_source_file_attributes();

// The whole file as UTF-8 text (a byte-order mark is kept), or the failure: CloudPlaceholder,
// SourceTooLarge (by metadata or by counting up to MAX_SOURCE_BYTES + 1 bytes read), the system's
// open and read errors, or InvalidData with a Utf8DecodeError. Error records name `path` as given.
Expected<std::string, IoError> read_source_file(const std::filesystem::path& path);
Expected<std::string, IoError> read_source_file(const std::filesystem::path& path,
                                               const SourceFileAttributes& attributes);
// The same read into `bytes`, whose room is kept for the next file (its contents are replaced).
Expected<void, IoError> read_source_file_into(const std::filesystem::path& path,
                                              const SourceFileAttributes& attributes, std::string& bytes);

// "permission_denied", "source_too_large", "invalid_source_segment", "source_path_not_confined",
// "cloud_placeholder", or none.
std::optional<std::string> source_error_code(const IoError& error);

// data_folder / uuid / "content.rtf", or InvalidSourceSegment when the uuid is not one plain
// segment (empty, ".", "..", "/", "\", NUL, or a drive designator such as "C:").
Expected<std::filesystem::path, IoError> scene_content_path(const std::filesystem::path& data_folder,
                                                           std::string_view uuid);
// The same check alone, for a reader that names the file relative to the Data folder.
Expected<void, IoError> plain_source_segment(std::string_view uuid);

// Reads the file at `path` (absolute, or relative to `root`) only when, with every link resolved,
// it lies under the canonical root; SourcePathNotConfined otherwise, and for any ".." step or a
// NUL byte. A root that cannot be canonicalised gives the system's error (NotFound when missing).
Expected<std::string, IoError> confined_source_path(const std::filesystem::path& path,
                                                   const std::filesystem::path& root);
Expected<std::string, IoError> confined_source_path(const std::filesystem::path& path,
                                                   const std::filesystem::path& root,
                                                   const SourceFileAttributes& attributes);

// The root of confined reads, canonicalised once for the documents of one read. Each read then
// opens its path's folders one below the other from the open root, without following links,
// instead of canonicalising the whole path again, and falls back to the full resolution for
// anything but plain names of real folders and files (links, ".", missing or unreadable parts),
// so that it refuses exactly what confined_source_path refuses. Reads hold no state of their
// own: threads may share one root, each with its own buffer.
class ConfinedRoot {
 public:
  explicit ConfinedRoot(const std::filesystem::path& root);
  ~ConfinedRoot();
  ConfinedRoot(const ConfinedRoot&) = delete;
  ConfinedRoot& operator=(const ConfinedRoot&) = delete;

  Expected<std::string, IoError> read(const std::filesystem::path& path, const SourceFileAttributes& attributes) const;
  // The same read into `bytes`, whose room is kept for the next document.
  Expected<void, IoError> read_into(const std::filesystem::path& path, const SourceFileAttributes& attributes,
                                    std::string& bytes) const;

 private:
  // The read by descriptors below the root, or none when the path needs the full resolution.
  std::optional<Expected<void, IoError>> read_plain(const std::filesystem::path& path,
                                                    const SourceFileAttributes& attributes, std::string& bytes) const;
  Expected<void, IoError> read_resolved(const std::filesystem::path& path, bool plain,
                                        const SourceFileAttributes& attributes, std::string& bytes) const;

  std::filesystem::path canonical_;
  int root_error_ = 0;  // errno of the root's canonicalisation, 0 when it succeeded
  int fd_ = -1;         // the canonical root, open as a folder; -1 when it could not be opened
};

// The text without its long-path prefix ("\\?\UNC\server\..." back to "\\server\...", "\\?\C:\..."
// back to "C:\..."), removed byte-exactly; other texts come back unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// A JSON text of 1 to 64 Unicode scalar values without any White_Space character.
bool is_plain_identifier_value(const Json& value);

}  // namespace qc::readers
