/*
 * Unpacks a tar update into a staging folder beside the install folder and swaps the two in one
 * exchange, keeping the replaced build so that it can be put back. An install checks the folder,
 * clears leftovers, unpacks, checks the staged build for the marker file and a runnable program,
 * and only then swaps; a failure before the swap leaves the installed build in place. Installing,
 * restoring and cleaning up take the same mutex, and remove_stale_locked expects it to be held.
 * The download lives apart from this in a movable file object without a lasting name, written in
 * chunks and then read back through a memory mapping.
 */
#include "diagnostics/update_install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace qc::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

// Leading spaces and NULs are skipped and the first one after a digit ends the number, so
// "0000644" followed by a NUL gives 420. A blank field or any other character gives nullopt.
std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t value = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

std::string_view cstr_field(std::string_view field) { return field.substr(0, field.find('\0')); }

bool checksum_ok(std::string_view header) {
  const auto stored = octal(header.substr(148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum's own eight bytes count as spaces, as they did when the sum was made, and bytes
    // are added unsigned so that the sum does not depend on the signedness of char.
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// A name is taken only when it stays inside the target: relative, no "..", no empty steps.
std::optional<fs::path> safe_relative(std::string_view name) {
  while (name.substr(0, 2) == "./") name.remove_prefix(2);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty() || name == "." || name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const std::string_view step =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty step refuses "a//b", and ".." is refused anywhere, even in "a/../b", which would
    // stay inside.
    if (step.empty() || step == "." || step == ".." || step.find('\0') != std::string_view::npos) return std::nullopt;
    out /= std::string(step);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The "path" record of a pax extended header, if it has one.
std::optional<std::string> pax_path(std::string_view records) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The length counts the whole record: its own digits, the space and the newline. In "14
    // path=a/b.c\n" space is 2 and the record is the 10 characters from index 3. The lower bound
    // keeps length - space - 2 from going below zero.
    if (length <= space + 1 || length > records.size()) return std::nullopt;
    const std::string_view record = records.substr(space + 1, length - space - 2);  // without the "\n"
    if (record.substr(0, 5) == "path=") return std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return std::nullopt;
}

Status write_file(const fs::path& path, std::string_view data, std::uint64_t mode) {
  // Group and others never get write access; the execute bits of the archive are kept.
  const mode_t bits = static_cast<mode_t>(mode & 0755) | S_IRUSR | S_IWUSR;
  // O_EXCL refuses a path that already exists, so an archive naming the same file twice fails
  // instead of overwriting the first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits);
  if (fd < 0) return fail("update could not be unpacked: could not create a file");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      ::close(fd);
      return fail("update could not be unpacked: could not write a file");
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync brings delayed write errors out here, before the unpacked build can be swapped in.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail("update could not be unpacked: could not write a file");
  return {};
}

std::string random_suffix() {
  std::random_device device;
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%08x%08x", device(), device());
  return buffer;
}

// One install or clean-up of the folder at a time in this process; other processes are told
// apart by the process id in the staging folder's name.
std::mutex install_mutex;

// Beside the install folder "<name>": ".<name>.update-<pid>-<random>" while unpacking, and
// ".<name>.previous" for the replaced build until the new one has started.
std::string staging_prefix(const fs::path& dir) { return "." + dir.filename().string() + ".update-"; }
fs::path previous_build(const fs::path& dir) {
  return dir.parent_path() / ("." + dir.filename().string() + ".previous");
}

// The process that made a staging folder, from its name; nullopt when the name is not one.
std::optional<pid_t> staging_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  // At most nine digits, so the value fits a 32-bit pid_t. The name ".app.update-1234-ab" with the
  // prefix ".app.update-" gives 1234.
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 sends nothing and only tests for the process; EPERM means it exists but may not be
// signalled. Zero and negative ids are excluded because kill would address process groups.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Called with install_mutex held, so a staging folder of this very process is never in use.
void remove_stale_locked(const fs::path& dir) {
  std::error_code ec;
  // Without the marker the folder is not one this code installs into, so nothing beside it is
  // deleted.
  if (!fs::is_regular_file(dir / kInstallMarker, ec)) return;
  const std::string prefix = staging_prefix(dir);
  const pid_t self = ::getpid();
  for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = staging_owner(it->path().filename().string(), prefix);
    if (owner && (*owner == self || !process_alive(*owner))) fs::remove_all(it->path(), ec);
  }
  // The kept build goes too: once it is deleted, restore_previous_build has nothing to put back.
  fs::remove_all(previous_build(dir), ec);
}

fs::path resolved(const fs::path& install_dir) {
  std::error_code ec;
  // Links are followed so that the staging and kept folders land beside the real folder. An empty
  // result means no usable folder, which includes the file system root, as it has no place beside
  // it.
  fs::path dir = fs::weakly_canonical(install_dir, ec);
  if (ec || dir.empty() || !dir.has_parent_path() || dir == dir.root_path()) return {};
  return dir;
}

// The program a restart runs: a regular file (not a link) that its owner may execute.
bool runnable_program(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

Status unpack_update_archive(std::string_view archive, const fs::path& target) {
  std::error_code ec;
  // create_directory answers false for an existing folder, so unpacking does not mix with older
  // contents. On a later failure the partial folder stays, and the caller removes it.
  if (!fs::create_directory(target, ec) || ec) return fail("update could not be unpacked: could not create its folder");
  ::chmod(target.c_str(), 0755);
  std::optional<std::string> long_name;
  std::size_t at = 0;
  bool ended = false;
  while (at + kBlock <= archive.size()) {
    const std::string_view header = archive.substr(at, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) {
      ended = true;
      break;
    }
    if (!checksum_ok(header)) return fail("update archive is malformed");
    const auto size = octal(header.substr(124, 12));
    if (!size) return fail("update archive is malformed");
    // Payloads fill whole blocks: 513 bytes take 1024 and 0 take 0. Twelve octal digits stay below
    // 2^36, so the rounding cannot overflow.
    const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (padded > archive.size() - at - kBlock) return fail("update archive is truncated");
    const std::string_view payload = archive.substr(at + kBlock, static_cast<std::size_t>(*size));
    // Moved on before the type is looked at, so each continue below already stands at the next
    // header.
    at += kBlock + static_cast<std::size_t>(padded);

    const char type = header[156];
    if (type == 'L') {  // GNU long name of the next entry
      long_name = std::string(cstr_field(payload));
      continue;
    }
    if (type == 'x') {  // pax header of the next entry
      if (auto path = pax_path(payload)) long_name = std::move(path);
      continue;
    }
    if (type == 'g') continue;  // pax global header: nothing we use

    std::string name;
    // A long name serves one entry and is then cleared, or the following file would inherit it.
    if (long_name) {
      name = *std::move(long_name);
      long_name.reset();
    } else {
      // The explicit length keeps the NUL in the comparison. A prefix "a/b" with the name "c.txt"
      // gives "a/b/c.txt".
      const std::string_view prefix =
          header.substr(257, 6) == std::string_view("ustar\0", 6) || header.substr(257, 6) == "ustar "
              ? cstr_field(header.substr(345, 155))
              : std::string_view();
      name = prefix.empty() ? std::string(cstr_field(header.substr(0, 100)))
                            : std::string(prefix) + "/" + std::string(cstr_field(header.substr(0, 100)));
    }
    const std::string trimmed = name;
    if (trimmed == "." || trimmed == "./") continue;  // the archive's own root
    const auto relative = safe_relative(trimmed);
    if (!relative) return fail("update archive names a file outside its folder");
    const fs::path path = target / *relative;
    const auto mode = octal(header.substr(100, 8)).value_or(0644);
    if (type == '5') {
      fs::create_directories(path, ec);
      if (ec) return fail("update could not be unpacked: could not create a folder");
      ::chmod(path.c_str(), 0755);
    } else if (type == '0' || type == '\0') {
      fs::create_directories(path.parent_path(), ec);
      if (ec) return fail("update could not be unpacked: could not create a folder");
      if (auto written = write_file(path, payload, mode); !written) return written;
    } else {
      // Links are refused here too, since a later entry could be written through one to a place
      // outside the target.
      return fail("update archive holds an entry that is not a file or a folder");
    }
  }
  if (!ended) return fail("update archive is truncated");
  return {};
}

Result<fs::path> update_install_folder(const fs::path& install_dir) {
  const fs::path dir = resolved(install_dir);
  if (dir.empty()) return fail("update cannot be installed: the install folder is unknown");
  std::error_code ec;
  if (!fs::is_regular_file(dir / kInstallMarker, ec)) {
    return fail("update cannot be installed here: this copy is managed by a package manager");
  }
  // The parent must be writable as well, because the staging folder is made there and the exchange
  // renames entries in it.
  if (::access(dir.c_str(), W_OK) != 0 || ::access(dir.parent_path().c_str(), W_OK) != 0) {
    return fail("update cannot be installed: the install folder is not writable");
  }
  return dir;
}

Status install_update_archive(std::string_view archive, const fs::path& install_dir, std::string_view program) {
  std::lock_guard<std::mutex> lock(install_mutex);
  auto folder = update_install_folder(install_dir);
  if (!folder) return std::move(folder).take_error();
  const fs::path dir = *folder;
  remove_stale_locked(dir);
  std::error_code ec;
  // Staging beside the install folder normally keeps both on one file system, which the exchange
  // needs. The process id in the name lets other processes see whether its maker is still running.
  const fs::path staged =
      dir.parent_path() / (staging_prefix(dir) + std::to_string(::getpid()) + "-" + random_suffix());
  auto unpacked = unpack_update_archive(archive, staged);
  if (unpacked && !fs::is_regular_file(staged / kInstallMarker, ec)) {
    unpacked = fail("update archive is not a build of this program");
  }
  // Without its program the restart would fail with the working build already gone.
  if (unpacked && (program.empty() || !runnable_program(staged / std::string(program)))) {
    unpacked = fail("update archive does not hold a runnable program");
  }
  if (!unpacked) {
    fs::remove_all(staged, ec);
    return unpacked;
  }
  // One atomic exchange: at every instant the install folder holds either build, never a mix.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    fs::remove_all(staged, ec);
    return fail("update cannot be installed: the new folder could not be swapped in");
  }
  // The staged folder now holds the replaced build: kept until the new one has started.
  if (::rename(staged.c_str(), previous_build(dir).c_str()) != 0) fs::remove_all(staged, ec);
  return {};
}

bool restore_previous_build(const fs::path& install_dir) {
  std::lock_guard<std::mutex> lock(install_mutex);
  const fs::path dir = resolved(install_dir);
  if (dir.empty()) return false;
  const fs::path previous = previous_build(dir);
  std::error_code ec;
  if (!fs::is_regular_file(previous / kInstallMarker, ec)) return false;
  if (::renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) return false;
  fs::remove_all(previous, ec);  // the build that did not start
  return true;
}

void remove_stale_update_folders(const fs::path& install_dir) {
  std::lock_guard<std::mutex> lock(install_mutex);
  const fs::path dir = resolved(install_dir);
  if (!dir.empty()) remove_stale_locked(dir);
}

Result<UpdateFile> UpdateFile::create(const fs::path& folder) {
  // A file without a name vanishes with its last descriptor, so a crash leaves no partial download
  // behind.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    const fs::path path = folder / (".update-download-" + random_suffix());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) return fail("update cannot be downloaded: the install folder is not writable");
  return UpdateFile(fd);
}

// The source is left with -1, null and 0, so its destructor releases nothing. The mapping keeps
// its address, so views from bytes() stay valid under the new owner.
UpdateFile::UpdateFile(UpdateFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

UpdateFile& UpdateFile::operator=(UpdateFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

UpdateFile::~UpdateFile() { release(); }

void UpdateFile::release() noexcept {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

bool UpdateFile::append(std::string_view chunk) {
  // Once mapped, the file takes no more data, because the mapping covers only the size it had
  // then.
  if (fd_ < 0 || map_) return false;
  while (!chunk.empty()) {
    const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    chunk.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::size_t>(n);
  }
  return true;
}

Result<std::string_view> UpdateFile::bytes() {
  if (fd_ < 0) return fail("update could not be read back");
  // mmap refuses a length of zero, so an empty file answers with an empty view instead.
  if (size_ == 0) return std::string_view();
  if (!map_) {
    // The mapping is made once and shared by later calls; views of it last until the object that
    // owns it by then releases it.
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return fail("update could not be read back");
    map_ = map;
  }
  return std::string_view(static_cast<const char*>(map_), size_);
}

}  // namespace qc::diagnostics
