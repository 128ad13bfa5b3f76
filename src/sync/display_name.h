#pragma once
// The name a source is shown by when the web interface gives it none.
#include <optional>
#include <string>
#include <string_view>

namespace qc::sync {

// The last component of the path without the part from its last dot on ("Novel.scriv" gives
// "Novel"; ".notes" stays whole); trailing separators ("/" or "\") are passed over. None for a
// root, a drive ("C:"), "." or "..", or a name that is not valid UTF-8.
std::optional<std::string> display_name_of_path(std::string_view path);

}  // namespace qc::sync
