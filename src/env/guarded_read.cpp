#include "env/guarded_read.h"

#include <iterator>
#include <new>

#include "common/large_buffers.h"
#include "common/paths.h"
#include "common/unicode_text.h"
#include "common/utf8.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return utf8_lossy(p.native()); }

FsErrorKind kind_of(const SourcePathError& e) {
  return std::holds_alternative<SourceTooLarge>(e) || std::holds_alternative<CloudPlaceholder>(e)
             ? FsErrorKind::InvalidData
             : FsErrorKind::InvalidInput;
}

std::optional<std::string> refusal_code(const SourcePathError& e) {
  if (std::holds_alternative<SourceTooLarge>(e)) return "source_too_large";
  if (std::holds_alternative<InvalidSourceSegment>(e)) return "invalid_source_segment";
  if (std::holds_alternative<SourcePathNotConfined>(e)) return "source_path_not_confined";
  return "cloud_placeholder";
}

bool is_placeholder(const FileStat& st) { return (st.attributes & kCloudPlaceholderAttributes) != 0; }

// Only a regular file is read. A pipe, socket or device never ends the way a file does: reading
// it could block or run on, and opening one can already act (a device wakes, a tape rewinds).
Expected<void, FsError> refuse_unless_regular(const FileStat& st) {
  if (st.type == FileType::Directory) return FsError::from_errno(EISDIR);
  if (st.type != FileType::Regular) {
    FsError refused;
    refused.kind = FsErrorKind::InvalidInput;
    refused.message = "source file is not a regular file";
    return refused;
  }
  return {};
}

// What is looked at before the open, so that the open never happens for a file that is refused:
// a regular file only, and within the cap by its metadata (it is looked at again once open).
Expected<void, FsError> refuse_before_open(const FileStat& st, const fs::path& path) {
  if (auto regular = refuse_unless_regular(st); !regular.ok()) return regular;
  if (st.size > MAX_SOURCE_BYTES) return FsError::from_source_error(SourceTooLarge{path, st.size, MAX_SOURCE_BYTES});
  return {};
}

// The rest of the guarded read once the file is open: a regular file only, the size cap by metadata
// and by counting, and the UTF-8 check. `path` names the file in error records. The buffer's room
// is kept, so that a read of many documents allocates once for the largest of them.
Expected<void, FsError> read_open_source_file(const FileSystem& fs, const OpenFile& file, const fs::path& path,
                                              std::string& bytes) {
  auto st = fs.stat_open(file);
  if (!st) return st.error();
  // Looked at again on the open file: what was looked at before the open may have been replaced.
  if (auto regular = refuse_unless_regular(*st); !regular.ok()) return regular;
  const std::uint64_t meta_size = st->size;
  if (meta_size > MAX_SOURCE_BYTES)
    return FsError::from_source_error(SourceTooLarge{path, meta_size, MAX_SOURCE_BYTES});

  // At most one byte past the cap is read, so a file that grew meanwhile is still refused.
  constexpr std::size_t cap = MAX_SOURCE_BYTES + 1;
  try {
    const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(meta_size) + 1, cap);
    reserve_large(bytes, room);
    bytes.resize(room);
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (bytes.size() >= cap) break;
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, cap));
      }
      auto n = fs.read_open(file, bytes.data() + used, bytes.size() - used);
      if (!n) return n.error();
      if (*n == 0) break;
      used += *n;
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    return FsError::from_errno(ENOMEM);
  }
  if (bytes.size() > MAX_SOURCE_BYTES)
    return FsError::from_source_error(SourceTooLarge{path, bytes.size(), MAX_SOURCE_BYTES});

  if (const std::size_t bad = first_invalid_utf8(bytes); bad != std::string::npos) {
    FsError e;
    e.kind = FsErrorKind::InvalidData;
    e.detail = Utf8DecodeError{bad};
    e.message = "stream did not contain valid UTF-8: invalid byte sequence at index " + std::to_string(bad);
    return e;
  }
  return {};
}

// The longest existing prefix with its links resolved, the rest appended as written.
FsResult<fs::path> weakly_canonical(const FileSystem& fs, const fs::path& path) {
  fs::path head = path;
  fs::path tail;
  for (;;) {
    auto resolved = fs.canonical(head);
    if (resolved) return tail.empty() ? *resolved : (*resolved / tail).lexically_normal();
    if (resolved.error().kind != FsErrorKind::NotFound) return resolved.error();
    if (!head.has_relative_path()) return path.lexically_normal();
    tail = tail.empty() ? head.filename() : head.filename() / tail;
    head = head.parent_path();
  }
}

}  // namespace

FsError FsError::from_source_error(SourcePathError error) {
  FsError e;
  e.kind = kind_of(error);
  e.message = display_text(error);
  e.code = refusal_code(error);
  std::visit([&](auto&& record) { e.detail = std::move(record); }, std::move(error));
  return e;
}

std::string display_text(const SourcePathError& error) {
  struct Visitor {
    std::string operator()(const SourceTooLarge& e) const {
      return "source file " + shown(e.path) + " is " + std::to_string(e.size) + " bytes, exceeds the " +
             std::to_string(e.limit) + "-byte cap";
    }
    std::string operator()(const InvalidSourceSegment& e) const {
      return "source path segment " + utf8_lossy(e.segment) + " is not a single normal component";
    }
    std::string operator()(const SourcePathNotConfined& e) const {
      return "source path " + shown(e.path) + " is outside confined root " + shown(e.root);
    }
    std::string operator()(const CloudPlaceholder& e) const {
      return "source file " + shown(e.path) + " is a cloud-only placeholder and was not downloaded";
    }
  };
  return std::visit(Visitor{}, error);
}

std::string debug_text(const SourcePathError& error) {
  const auto q = [](const std::string& s) { return "\"" + s + "\""; };
  struct Visitor {
    decltype(q)& quote;
    std::string operator()(const SourceTooLarge& e) const {
      return "SourceTooLarge { path: " + quote(shown(e.path)) + ", size: " + std::to_string(e.size) +
             ", limit: " + std::to_string(e.limit) + " }";
    }
    std::string operator()(const InvalidSourceSegment& e) const {
      return "InvalidSourceSegment { segment: " + quote(utf8_lossy(e.segment)) + " }";
    }
    std::string operator()(const SourcePathNotConfined& e) const {
      return "SourcePathNotConfined { path: " + quote(shown(e.path)) + ", root: " + quote(shown(e.root)) + " }";
    }
    std::string operator()(const CloudPlaceholder& e) const {
      return "CloudPlaceholder { path: " + quote(shown(e.path)) + " }";
    }
  };
  return std::visit(Visitor{q}, error);
}

FsResult<std::string> read_source_file(const FileSystem& fs, const fs::path& path) {
  std::string bytes;
  auto read = read_source_file_into(fs, path, bytes);
  if (!read.ok()) return std::move(read).take_error();
  return bytes;
}

Expected<void, FsError> read_source_file_into(const FileSystem& fs, const fs::path& path, std::string& bytes) {
  auto before = fs.stat(path);
  if (!before) return before.error();
  // A placeholder is refused before the open, which would make the provider download it.
  if (is_placeholder(*before)) return FsError::from_source_error(CloudPlaceholder{path});
  if (auto refused = refuse_before_open(*before, path); !refused.ok()) return refused;
  auto file = fs.open_file(path);
  if (!file) return file.error();
  return read_open_source_file(fs, *file, path, bytes);
}

std::optional<std::string> source_error_code(const FsError& error) {
  if (error.code) return error.code;
  if (error.kind == FsErrorKind::PermissionDenied) return "permission_denied";
  return std::nullopt;
}

FsResult<std::string> confined_source_path(const FileSystem& fs, const fs::path& path, const fs::path& root) {
  return ConfinedRoot(fs, root).read(path);
}

ConfinedRoot::ConfinedRoot(const FileSystem& fs, const fs::path& root) : fs_(fs) {
  auto canonical = fs.canonical(root);
  if (!canonical) {
    root_error_ = std::move(canonical).take_error();
    return;
  }
  canonical_ = std::move(canonical).value();
  if (auto folder = fs.open_folder(canonical_)) folder_ = std::move(folder).value();
}

FsResult<std::string> ConfinedRoot::read(const fs::path& path) const {
  std::string bytes;
  auto read = read_into(path, bytes);
  if (!read.ok()) return std::move(read).take_error();
  return bytes;
}

Expected<void, FsError> ConfinedRoot::read_into(const fs::path& path, std::string& bytes) const {
  if (root_error_) return *root_error_;
  const auto not_confined = [&] { return FsError::from_source_error(SourcePathNotConfined{path, canonical_}); };
  if (path.native().find('\0') != std::string::npos) return not_confined();
  bool plain = folder_.has_value() && path.is_relative() && !path.empty();
  for (const auto& part : path) {
    if (part == "..") return not_confined();
    if (part.empty() || part == ".") plain = false;
  }
  if (plain) {
    if (auto read = read_plain(path, bytes)) return std::move(*read);
  }
  return read_resolved(path, plain, bytes);
}

std::optional<Expected<void, FsError>> ConfinedRoot::read_plain(const fs::path& path, std::string& bytes) const {
  // Each folder is opened below the one before without following a link, so that what is read is
  // the root joined with the path as written and nothing on the way can lead out, even when a
  // folder is swapped for a link meanwhile. A link, a missing part or anything unusual leaves the
  // answer to the full resolution, which says what it always said.
  std::optional<OpenFile> folder;
  const OpenFile* at = &*folder_;
  auto part = path.begin();
  auto last = std::prev(path.end());
  for (; part != last; ++part) {
    auto below = fs_.open_below(*at, *part, OpenAs::Folder);
    if (!below) return std::nullopt;
    folder = std::move(below).value();
    at = &*folder;
  }
  auto st = fs_.stat_below(*at, *last);
  if (!st || st->type == FileType::Link) return std::nullopt;
  if (auto regular = refuse_unless_regular(*st); !regular.ok()) return std::move(regular).take_error();
  const fs::path full = canonical_ / path;
  if (is_placeholder(*st)) return FsError::from_source_error(CloudPlaceholder{full});
  if (auto refused = refuse_before_open(*st, full); !refused.ok()) return std::move(refused).take_error();
  auto file = fs_.open_below(*at, *last, OpenAs::File);
  if (!file) {
    if (file.error().os_error == ELOOP) return std::nullopt;  // became a link since the look
    return file.error();
  }
  return read_open_source_file(fs_, *file, full, bytes);
}

Expected<void, FsError> ConfinedRoot::read_resolved(const fs::path& path, bool plain, std::string& bytes) const {
  // A plain path whose prefix is missing (or not a folder) ends the check, as the rest cannot
  // exist: the read then gives the system's own error for the path as written.
  if (plain) {
    fs::path prefix;
    for (const auto& part : path) {
      prefix /= part;
      auto st = fs_.stat_below(*folder_, prefix);
      if (!st) {
        plain = st.error().os_error == ENOENT || st.error().os_error == ENOTDIR;
        break;
      }
      if (st->type == FileType::Link) {
        plain = false;
        break;
      }
    }
    if (plain) return read_source_file_into(fs_, canonical_ / path, bytes);
  }

  const fs::path candidate = path.is_absolute() ? path : canonical_ / path;

  // The canonical candidate, compared with the canonical root: a bundle behind a symlinked
  // folder reads normally, and a link inside the bundle that leads out of it is caught because
  // every existing prefix is resolved. The part that does not exist yet is appended as written
  // and holds no "..", so it cannot leave the root either.
  auto resolved = weakly_canonical(fs_, candidate);
  if (!resolved) return resolved.error();
  if (!path_within(*resolved, canonical_)) return FsError::from_source_error(SourcePathNotConfined{path, canonical_});
  return read_source_file_into(fs_, *resolved, bytes);
}

}  // namespace qc
