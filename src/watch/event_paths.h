#pragma once
// How the watch loops place an event's path against what they watch, component by component so
// that "/a/Book" never matches "/a/Book 2" and a trailing separator is no component of its own.
#include <filesystem>
#include <optional>

namespace qc::watch {

// The first component of `p` below `root`, when `p` lies strictly below it.
std::optional<std::filesystem::path> first_segment_below(const std::filesystem::path& p,
                                                         const std::filesystem::path& root);

}  // namespace qc::watch
