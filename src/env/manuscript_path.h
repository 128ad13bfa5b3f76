#pragma once
// The one spelling of a manuscript path that the store keeps, resolved on the file system the
// program is handed, so that a project names the same source on the machine and on a fake one.
#include <chrono>
#include <memory>
#include <string>

#include "env/file_system.h"

namespace qc {

// How long a manuscript path is given to resolve: the reachability probe's limit, so a drive
// that does not answer holds a command no longer than opening an item on it would.
inline constexpr std::chrono::milliseconds kPathResolveLimit{2000};

// An absolute path with its links resolved as far as it exists, without "." or ".." components,
// doubled separators or a trailing one; so "dir/", "dir//x" and a linked folder name the source
// that "dir" names. A relative path only loses doubled and trailing separators (there is no
// folder to resolve it against that the writer meant). Never fails: what cannot be resolved, or
// not within the limit, keeps its links as written. The file system is shared with the look, which
// may outlive the call on a drive that does not answer.
std::string canonical_manuscript_path(const std::shared_ptr<const FileSystem>& fs, const std::string& path,
                                      std::chrono::milliseconds limit = kPathResolveLimit);

// The same spelling for a path that is there now; one that is not there (or does not answer
// within the limit) stays exactly as written, so the answer about it quotes the writer's text.
std::string canonical_present_manuscript_path(const std::shared_ptr<const FileSystem>& fs, const std::string& path,
                                              std::chrono::milliseconds limit = kPathResolveLimit);

}  // namespace qc
