#pragma once
// Log-safe forms of what log lines may name: a path only as a short stable tag, an error only as a
// kind word. No path, file name or error message is ever written to the debug log.
#include <optional>
#include <string>
#include <string_view>

namespace qc {

// "path#" and the first 12 hex digits of the 64-bit FNV-1a digest of the path's bytes as the caller
// holds them: case, separators and a trailing separator all change the tag.
std::string path_log_tag(std::string_view path);

// The word after the first "kind: " (1 to 32 ASCII letters and digits), if there is one.
std::optional<std::string> error_kind_label(std::string_view description);

// The kind word of an error's debug description: its leading word, or for the wrapper words "Os",
// "Custom" and "Uncategorized" the word of its "kind" field; "unknown" when there is no word.
std::string error_kind_or_unknown(std::string_view description);

}  // namespace qc
