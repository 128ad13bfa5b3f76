#pragma once
// Placing one path against another component by component, so that "/a/Book" never counts as
// lying in "/a/Book 2" and a trailing separator is no component of its own.
#include <chrono>
#include <filesystem>
#include <string>

namespace qc {

// `inner` is `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// How long a manuscript path is given to resolve: the reachability probe's limit, so a drive
// that does not answer holds a command no longer than opening an item on it would.
inline constexpr std::chrono::milliseconds kPathResolveLimit{2000};

// The one spelling of a manuscript path that the store keeps: an absolute path with its links
// resolved as far as it exists, without "." or ".." components, doubled separators or a
// trailing one; so "dir/", "dir//x" and a linked folder name the source that "dir" names. A
// relative path only loses doubled and trailing separators (there is no folder to resolve it
// against that the writer meant). Never fails: what cannot be resolved, or not within the
// limit, keeps its links as written.
std::string canonical_manuscript_path(const std::string& path, std::chrono::milliseconds limit = kPathResolveLimit);

// The same spelling for a path that is there now; one that is not there (or does not answer
// within the limit) stays exactly as written, so the answer about it quotes the writer's text.
std::string canonical_present_manuscript_path(const std::string& path,
                                              std::chrono::milliseconds limit = kPathResolveLimit);

}  // namespace qc
