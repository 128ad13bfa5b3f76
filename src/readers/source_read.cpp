#include "readers/source_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <new>
#include <system_error>

#include "common/utf8.h"
#include "common/paths.h"
#include "common/unicode_text.h"

namespace qc::readers {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return utf8_lossy(p.native()); }

IoErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    default:
      return IoErrorKind::Other;
  }
}

IoErrorKind kind_of(const SourcePathError& e) {
  return std::holds_alternative<SourceTooLarge>(e) || std::holds_alternative<CloudPlaceholder>(e)
             ? IoErrorKind::InvalidData
             : IoErrorKind::InvalidInput;
}

class NoPlaceholderAttributes final : public SourceFileAttributes {
 public:
  std::optional<std::uint32_t> attributes(const fs::path&) const override { return 0; }
};

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(-1); }
  void reset(int other) {
    if (fd >= 0) ::close(fd);
    fd = other;
  }
};

constexpr int kSourceOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// The rest of the guarded read once the file is open: a regular file only, the size cap by metadata
// and by counting, and the UTF-8 check. `path` names the file in error records. The buffer's room
// is kept, so that a read of many documents allocates once for the largest of them.
// Only a regular file is read. A pipe, socket or device never ends the way a file does: reading
// it could block or run on, and opening one can already act (a device wakes, a tape rewinds).
Expected<void, IoError> refuse_unless_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return IoError::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    IoError refused;
    refused.kind = IoErrorKind::InvalidInput;
    refused.message = "source file is not a regular file";
    return refused;
  }
  return {};
}

Expected<void, IoError> read_open_source_file(int fd, const fs::path& path, std::string& bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoError::from_errno(errno);
  // Looked at again on the open file: what was looked at before the open may have been replaced.
  if (auto regular = refuse_unless_regular(st); !regular.ok()) return regular;
  const auto meta_size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  if (meta_size > MAX_SOURCE_BYTES)
    return IoError::from_source_error(SourceTooLarge{path, meta_size, MAX_SOURCE_BYTES});

  // At most one byte past the cap is read, so a file that grew meanwhile is still refused.
  constexpr std::size_t cap = MAX_SOURCE_BYTES + 1;
  try {
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(meta_size) + 1, cap));
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (bytes.size() >= cap) break;
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, cap));
      }
      const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return IoError::from_errno(errno);
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    IoError e = IoError::from_errno(ENOMEM);
    e.kind = IoErrorKind::OutOfMemory;
    return e;
  }
  if (bytes.size() > MAX_SOURCE_BYTES)
    return IoError::from_source_error(SourceTooLarge{path, bytes.size(), MAX_SOURCE_BYTES});

  if (const std::size_t bad = first_invalid_utf8(bytes); bad != std::string::npos) {
    IoError e;
    e.kind = IoErrorKind::InvalidData;
    e.detail = Utf8DecodeError{bad};
    e.message = "stream did not contain valid UTF-8: invalid byte sequence at index " + std::to_string(bad);
    return e;
  }
  return {};
}

}  // namespace

IoError IoError::from_errno(int err) {
  IoError e;
  e.kind = kind_of_errno(err);
  e.os_error = err;
  e.message = std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
  return e;
}

IoError IoError::from_source_error(SourcePathError error) {
  IoError e;
  e.kind = kind_of(error);
  e.message = display_text(error);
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

const SourceFileAttributes& system_source_file_attributes() {
  static const NoPlaceholderAttributes instance;
  return instance;
}

Expected<std::string, IoError> read_source_file(const fs::path& path) {
  return read_source_file(path, system_source_file_attributes());
}

Expected<std::string, IoError> read_source_file(const fs::path& path, const SourceFileAttributes& attributes) {
  std::string bytes;
  auto read = read_source_file_into(path, attributes, bytes);
  if (!read.ok()) return std::move(read).take_error();
  return bytes;
}

Expected<void, IoError> read_source_file_into(const fs::path& path, const SourceFileAttributes& attributes,
                                              std::string& bytes) {
  // A placeholder is refused before the open, which would make the provider download it.
  if (const auto bits = attributes.attributes(path); bits && (*bits & kCloudPlaceholderAttributes) != 0)
    return IoError::from_source_error(CloudPlaceholder{path});

  Fd file;
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return IoError::from_errno(errno);
  if (auto regular = refuse_unless_regular(before); !regular.ok()) return regular;
  // Non-blocking, so that a named pipe put where a manuscript was expected cannot hold the open (and
  // the thread) until some writer comes; regular files ignore the flag.
  do {
    file.fd = ::open(path.c_str(), kSourceOpenFlags);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return IoError::from_errno(errno);
  return read_open_source_file(file.fd, path, bytes);
}

std::optional<std::string> source_error_code(const IoError& error) {
  if (std::holds_alternative<SourceTooLarge>(error.detail)) return "source_too_large";
  if (std::holds_alternative<InvalidSourceSegment>(error.detail)) return "invalid_source_segment";
  if (std::holds_alternative<SourcePathNotConfined>(error.detail)) return "source_path_not_confined";
  if (std::holds_alternative<CloudPlaceholder>(error.detail)) return "cloud_placeholder";
  if (error.kind == IoErrorKind::PermissionDenied) return "permission_denied";
  return std::nullopt;
}

Expected<void, IoError> plain_source_segment(std::string_view uuid) {
  const bool drive_designator =
      uuid.size() >= 2 && uuid[1] == ':' && ((uuid[0] >= 'A' && uuid[0] <= 'Z') || (uuid[0] >= 'a' && uuid[0] <= 'z'));
  if (uuid.empty() || uuid == "." || uuid == ".." || uuid.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      drive_designator)
    return IoError::from_source_error(InvalidSourceSegment{std::string(uuid)});
  return {};
}

Expected<fs::path, IoError> scene_content_path(const fs::path& data_folder, std::string_view uuid) {
  if (auto plain = plain_source_segment(uuid); !plain.ok()) return std::move(plain).take_error();
  return data_folder / fs::path(std::string(uuid)) / "content.rtf";
}

Expected<std::string, IoError> confined_source_path(const fs::path& path, const fs::path& root) {
  return confined_source_path(path, root, system_source_file_attributes());
}

Expected<std::string, IoError> confined_source_path(const fs::path& path, const fs::path& root,
                                                   const SourceFileAttributes& attributes) {
  return ConfinedRoot(root).read(path, attributes);
}

ConfinedRoot::ConfinedRoot(const fs::path& root) {
  std::error_code ec;
  canonical_ = fs::canonical(root, ec);
  if (ec) {
    root_error_ = ec.value();
    return;
  }
  fd_ = ::open(canonical_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

ConfinedRoot::~ConfinedRoot() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<std::string, IoError> ConfinedRoot::read(const fs::path& path, const SourceFileAttributes& attributes) const {
  std::string bytes;
  auto read = read_into(path, attributes, bytes);
  if (!read.ok()) return std::move(read).take_error();
  return bytes;
}

Expected<void, IoError> ConfinedRoot::read_into(const fs::path& path, const SourceFileAttributes& attributes,
                                                std::string& bytes) const {
  if (root_error_) return IoError::from_errno(root_error_);
  const auto not_confined = [&] { return IoError::from_source_error(SourcePathNotConfined{path, canonical_}); };
  if (path.native().find('\0') != std::string::npos) return not_confined();
  bool plain = fd_ >= 0 && path.is_relative() && !path.empty();
  for (const auto& part : path) {
    if (part == "..") return not_confined();
    if (part.empty() || part == ".") plain = false;
  }
  if (plain) {
    if (auto read = read_plain(path, attributes, bytes)) return std::move(*read);
  }
  return read_resolved(path, plain, attributes, bytes);
}

std::optional<Expected<void, IoError>> ConfinedRoot::read_plain(const fs::path& path,
                                                                const SourceFileAttributes& attributes,
                                                                std::string& bytes) const {
  // Each folder is opened below the one before without following a link, so that what is read is
  // the root joined with the path as written and nothing on the way can lead out, even when a
  // folder is swapped for a link meanwhile. A link, a missing part or anything unusual leaves the
  // answer to the full resolution, which says what it always said.
  Fd folder;
  int at = fd_;
  auto part = path.begin();
  auto last = std::prev(path.end());
  for (; part != last; ++part) {
    folder.reset(::openat(at, part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) return std::nullopt;
    at = folder.fd;
  }
  struct stat st {};
  if (::fstatat(at, last->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  if (auto regular = refuse_unless_regular(st); !regular.ok()) return std::move(regular).take_error();

  const fs::path full = canonical_ / path;
  if (const auto bits = attributes.attributes(full); bits && (*bits & kCloudPlaceholderAttributes) != 0)
    return IoError::from_source_error(CloudPlaceholder{full});
  Fd file;
  do {
    file.fd = ::openat(at, last->c_str(), kSourceOpenFlags | O_NOFOLLOW);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    if (errno == ELOOP) return std::nullopt;  // became a link since the look
    return IoError::from_errno(errno);
  }
  return read_open_source_file(file.fd, full, bytes);
}

Expected<void, IoError> ConfinedRoot::read_resolved(const fs::path& path, bool plain,
                                                    const SourceFileAttributes& attributes, std::string& bytes) const {
  // A plain path whose prefix is missing (or not a folder) ends the check, as the rest cannot
  // exist: the read then gives the system's own error for the path as written.
  if (plain) {
    std::string prefix;
    for (const auto& part : path) {
      if (!prefix.empty()) prefix += '/';
      prefix += part.native();
      struct stat st {};
      if (::fstatat(fd_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        plain = errno == ENOENT || errno == ENOTDIR;
        break;
      }
      if (S_ISLNK(st.st_mode)) {
        plain = false;
        break;
      }
    }
    if (plain) return read_source_file_into(canonical_ / path, attributes, bytes);
  }

  std::error_code ec;
  const fs::path candidate = path.is_absolute() ? path : canonical_ / path;

  // The canonical candidate, compared with the canonical root: a bundle behind a symlinked
  // folder reads normally, and a link inside the bundle that leads out of it is caught because
  // every existing prefix is resolved. The part that does not exist yet is appended as written
  // and holds no "..", so it cannot leave the root either.
  const fs::path resolved = fs::weakly_canonical(candidate, ec);
  if (ec) return IoError::from_errno(ec.value());
  if (!path_within(resolved, canonical_)) {
    return IoError::from_source_error(SourcePathNotConfined{path, canonical_});
  }
  return read_source_file_into(resolved, attributes, bytes);
}

std::string strip_verbatim_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

bool is_plain_identifier_value(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  const auto length = utf8_length(text);
  if (!length || *length == 0 || *length > 64) return false;
  return split_unicode_white_space(text).size() == 1 && trim_unicode_white_space(text).size() == text.size();
}

}  // namespace qc::readers
