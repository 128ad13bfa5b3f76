#pragma once
// Placing one path against another component by component, so that "/a/Book" never counts as
// lying in "/a/Book 2" and a trailing separator is no component of its own.
#include <filesystem>

namespace qc {

// `inner` is `outer` or lies below it.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace qc
