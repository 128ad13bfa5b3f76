#pragma once
// Where a manuscript lies: a Dropbox folder, beside a cloud service's conflicting duplicate, or on
// a network file system. Pure checks that never fail: every problem yields no warning. (The
// iCloud/OneDrive/Google Drive folder warning is the readers' cloud_folder_warning.)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "env/file_system.h"
#include "env/probe.h"

namespace qc::watch {

inline constexpr std::string_view kDropboxAdvisory =
    "This manuscript is in Dropbox. Dropbox syncs these manuscripts reliably, but editing on two "
    "devices at once can leave a duplicate copy. Quenbrix will tell you if that happens.";
inline constexpr std::string_view kConflictedDuplicateWarning =
    "Your cloud storage appears to have made a conflicting duplicate of this project's files. The "
    "duplicate was skipped.";
inline constexpr std::string_view kSharedNetworkFolder = "shared network folder";
inline constexpr std::string_view kMappedNetworkDrive = "mapped network drive";

std::optional<std::string> dropbox_folder_advisory(const std::filesystem::path& path);

// "content (1).rtf", "content 2.rtf", "content-old.rtf", "... conflicted copy ..." and the like.
bool is_conflicted_copy_name(std::string_view name);

// Scans the bundle's Files/Data (or the file's folder) and one level below for a conflicted name.
std::optional<std::string> conflicted_duplicate_warning(const std::filesystem::path& path, const FileSystem& fs);

// statfs magic numbers of file systems served over a network (NFS, SMB/CIFS, AFS, Ceph, 9p, ...).
bool is_network_filesystem_type(std::uint64_t type);

// "shared network folder" for a share path (\\server\share\..., backslashes read as slashes);
// "mapped network drive" for an absolute path whose nearest existing ancestor lies on a network
// file system; otherwise none. The statfs runs under the prober, since a dead mount can hang:
// no answer within the timeout gives none, like any type that cannot be determined. The file
// system is shared with the probe, which may outlive the call.
std::optional<std::string> network_location_kind(const std::filesystem::path& path,
                                                 std::shared_ptr<const FileSystem> fs, Prober& prober,
                                                 std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace qc::watch
