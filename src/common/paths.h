#pragma once
// Placing one path against another component by component, so that "/a/Book" never counts as
// lying in "/a/Book 2" and a trailing separator is no component of its own.
#include <filesystem>
#include <string>

namespace qc {

// `inner` is `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The one spelling of a manuscript path that the store keeps: an absolute path with its links
// resolved as far as it exists, without "." or ".." components, doubled separators or a
// trailing one; so "dir/", "dir//x" and a linked folder name the source that "dir" names. A
// relative path only loses doubled and trailing separators (there is no folder to resolve it
// against that the writer meant). Never fails: what cannot be resolved stays as written.
std::string canonical_manuscript_path(const std::string& path);

}  // namespace qc
