#include "watch/location.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "common/utf8.h"
#include "readers/parallel_reads.h"

namespace qc::watch {

namespace {

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool has_server_and_share(std::string_view rest) {
  int segments = 0;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto next = rest.find('/', pos);
    if (next == std::string_view::npos) next = rest.size();
    if (next > pos) ++segments;
    pos = next + 1;
  }
  return segments >= 2;
}

}  // namespace

std::optional<std::string> dropbox_folder_advisory(const std::filesystem::path& path) {
  const std::string text = slashed(utf8_lossy(path.native()));
  if (text.find("/Dropbox/") != std::string::npos || text.find("/Dropbox (") != std::string::npos)
    return std::string(kDropboxAdvisory);
  return std::nullopt;
}

bool is_conflicted_copy_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("conflicted copy") != std::string::npos) return true;
  auto dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  if (stem.size() < 7) return false;
  if (starts_with(stem, "content")) {
    std::string_view rest = stem.substr(7);
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    while (!rest.empty() && rest.front() == '(') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return starts_with(stem, "content-") && stem.size() > 8;
}

std::optional<std::string> conflicted_duplicate_warning(const std::filesystem::path& path, const FileSystem& fs) {
  std::filesystem::path folder;
  auto st = fs.stat(path);
  if (st.ok() && st->is_directory()) {
    folder = path / "Files" / "Data";
  } else {
    if (!path.has_parent_path() || path.parent_path() == path) return std::nullopt;
    folder = path.parent_path();
  }
  auto entries = fs.list(folder);
  if (!entries.ok()) return std::nullopt;
  auto conflicted = [](const std::filesystem::path& p) {
    const std::string name = p.filename().native();
    return utf8_valid(name) && is_conflicted_copy_name(name);
  };
  // A bundle's thousands of document folders are listed a few at a time, as its documents are
  // read: the listing is all system calls, and the watch start waits for it. Any conflicted name
  // gives the one warning, so which is found first does not matter.
  std::atomic<bool> found{false};
  struct NoState {};
  readers::read_in_parallel<NoState>(entries.value().size(), [&](std::size_t i, NoState&) {
    if (found.load(std::memory_order_relaxed)) return;
    const auto& entry = entries.value()[i];
    if (conflicted(entry)) {
      found = true;
      return;
    }
    // Listed without a look first: what is no folder (or no folder to be read) cannot be listed,
    // and each look would be a second call per folder.
    auto inner = fs.list(entry);
    if (!inner.ok()) return;
    if (std::any_of(inner.value().begin(), inner.value().end(), conflicted)) found = true;
  });
  if (found) return std::string(kConflictedDuplicateWarning);
  return std::nullopt;
}

bool is_network_filesystem_type(std::uint64_t type) {
  static constexpr std::array<std::uint64_t, 14> kNetworkTypes = {
      0x6969,      // NFS
      0x517B,      // SMB (smbfs)
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2 (ksmbd/cifs with SMB2+)
      0x564C,      // NCP (NetWare)
      0x73757245,  // Coda
      0x5346414F,  // AFS (OpenAFS)
      0x6B414653,  // AFS (kAFS)
      0x00C36400,  // Ceph
      0x01021997,  // 9p (VM and WSL shares)
      0x0BD00BD0,  // Lustre
      0x20030528,  // OrangeFS / PVFS2
      0x47504653,  // GPFS
      0x013111A8,  // IBRIX
  };
  return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), type) != kNetworkTypes.end();
}

std::optional<std::string> network_location_kind(const std::filesystem::path& path,
                                                 std::shared_ptr<const FileSystem> fs, Prober& prober,
                                                 std::chrono::milliseconds timeout) {
  if (!utf8_valid(path.native())) return std::nullopt;
  const std::string text = slashed(path.native());
  std::string_view rest;
  bool share_form = false;
  if (starts_with(text, "//?/UNC/")) {
    rest = std::string_view(text).substr(8);
    share_form = true;
  } else if (starts_with(text, "//") && !starts_with(text, "//?/")) {
    rest = std::string_view(text).substr(2);
    share_form = true;
  }
  if (share_form) {
    if (has_server_and_share(rest)) return std::string(kSharedNetworkFolder);
    return std::nullopt;
  }
  // Linux has no drive letters: a network drive is a mounted network file system, asked of the
  // nearest ancestor that exists, since the manuscript itself may not be there (yet).
  if (!path.is_absolute()) return std::nullopt;
  auto on_network = probe_value<bool>(
      prober,
      [fs = std::move(fs), p = path.lexically_normal()]() mutable {
        for (;;) {
          if (fs->stat(p).ok()) {
            auto type = fs->filesystem_type(p);
            return type.ok() && is_network_filesystem_type(type.value());
          }
          if (!p.has_parent_path() || p.parent_path() == p) return false;
          p = p.parent_path();
        }
      },
      timeout);
  if (on_network.value_or(false)) return std::string(kMappedNetworkDrive);
  return std::nullopt;
}

}  // namespace qc::watch
