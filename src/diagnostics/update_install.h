#pragma once
// Installing a verified update on Linux: the update file is a tar archive of the program's install
// folder. It is unpacked into a new sibling folder, which is then swapped in with one atomic
// rename, so a failure at any step leaves the installed program as it was.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace qc::diagnostics {

// The file that marks a folder as the program's own install folder (shipped in every release
// archive). Without it the program was installed by a package manager, which owns its updates.
inline constexpr std::string_view kInstallMarker = "quenbrix-companion.install";

// Unpacks `archive` (ustar, GNU long names and pax paths; regular files and folders only, every
// name relative and inside) into `target`, which must not exist yet.
Status unpack_update_archive(std::string_view archive, const std::filesystem::path& target);

// Replaces `install_dir` with the contents of `archive`. The archive must carry the install marker
// and the folder must be ours and writable; otherwise nothing changes.
Status install_update_archive(std::string_view archive, const std::filesystem::path& install_dir);

}  // namespace qc::diagnostics
