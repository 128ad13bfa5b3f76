#include "platform/shell_scope.h"

#include <string_view>

namespace qc::platform {
namespace {

// Unicode White_Space, the set a regex's \s stands for.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// False when the text holds white space or is not valid UTF-8 (which could hide it).
bool free_of_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) {
      c = b, n = 1;
    } else if ((b & 0xe0) == 0xc0) {
      c = b & 0x1f, n = 2;
    } else if ((b & 0xf0) == 0xe0) {
      c = b & 0x0f, n = 3;
    } else if ((b & 0xf8) == 0xf0) {
      c = b & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xc0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3f);
    }
    if (c < 0x20 || c == 0x7f || is_white_space(c)) return false;
    i += n;
  }
  return true;
}

}  // namespace

bool shell_scope_allows(const std::string& target, const std::vector<std::string>& hosts) {
  static const std::string scheme = "https://";
  if (target.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string_view rest = std::string_view(target).substr(scheme.size());
  for (const auto& host : hosts) {
    if (host.empty() || rest.substr(0, host.size()) != host) continue;
    const std::string_view tail = rest.substr(host.size());
    if (tail.empty()) return true;
    if (tail[0] != '/') continue;  // a port, a further label, user info: not this host
    return free_of_white_space(tail);
  }
  return false;
}

}  // namespace qc::platform
