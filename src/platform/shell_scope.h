#pragma once
// The shell-open scope: what may be handed to the system's default handler.
#include <string>
#include <vector>

namespace qc::platform {

// True only for "https://" + one of `hosts` + ("" or "/" followed by no white space). A port, a
// further host label, another scheme or a file path is refused.
bool shell_scope_allows(const std::string& target, const std::vector<std::string>& hosts);

}  // namespace qc::platform
