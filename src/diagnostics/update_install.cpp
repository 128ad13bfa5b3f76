#include "diagnostics/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace qc::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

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
    const std::string_view step = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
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
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail("update could not be unpacked: could not write a file");
  return {};
}

std::string random_suffix() {
  std::random_device device;
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%08x%08x", device(), device());
  return buffer;
}

}  // namespace

Status unpack_update_archive(std::string_view archive, const fs::path& target) {
  std::error_code ec;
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
    const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    if (padded > archive.size() - at - kBlock) return fail("update archive is truncated");
    const std::string_view payload = archive.substr(at + kBlock, static_cast<std::size_t>(*size));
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
    if (long_name) {
      name = *std::move(long_name);
      long_name.reset();
    } else {
      const std::string_view prefix = header.substr(257, 6) == std::string_view("ustar\0", 6) ||
                                              header.substr(257, 6) == "ustar "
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
      return fail("update archive holds an entry that is not a file or a folder");
    }
  }
  if (!ended) return fail("update archive is truncated");
  return {};
}

Status install_update_archive(std::string_view archive, const fs::path& install_dir) {
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(install_dir, ec);
  if (ec || dir.empty() || !dir.has_parent_path() || dir == dir.root_path()) {
    return fail("update cannot be installed: the install folder is unknown");
  }
  if (!fs::is_regular_file(dir / kInstallMarker, ec)) {
    return fail("update cannot be installed here: this copy is managed by a package manager");
  }
  const fs::path parent = dir.parent_path();
  if (::access(dir.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0) {
    return fail("update cannot be installed: the install folder is not writable");
  }
  const fs::path staged = parent / ("." + dir.filename().string() + ".update-" + random_suffix());
  auto unpacked = unpack_update_archive(archive, staged);
  if (unpacked && !fs::is_regular_file(staged / kInstallMarker, ec)) {
    unpacked = fail("update archive is not a build of this program");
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
  fs::remove_all(staged, ec);  // now the previous build; a leftover is harmless
  return {};
}

}  // namespace qc::diagnostics
