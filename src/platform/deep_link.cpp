/*
 * Tells deep links from other launch arguments. Collecting a first launch's links, accepting a
 * second launch's and wiping them from argv all rest on the same test, so with the same schemes
 * they agree on what a link is.
 */
#include "platform/deep_link.h"

#include <cctype>
#include <cstring>

#include "common/utf8.h"

namespace qc::platform {

bool is_deep_link(const std::string& text, const std::vector<std::string>& schemes) {
  // Bytes that are not UTF-8 are not a URL; repairing them would hand on a link nobody sent.
  if (!utf8_valid(text)) return false;
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The first character must be a letter; digits, '+', '-' and '.' count only after it, so
    // "a1:x" has a scheme and "1a:x" has none.
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    scheme += static_cast<char>(std::tolower(c));
  }
  // A URL holds no white space or control characters.
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  for (const auto& s : schemes) {
    // Only the argument's scheme was lowered, so the entries of `schemes` must be in lower case to
    // match.
    if (s == scheme) return true;
  }
  return false;
}

std::optional<std::string> deep_link_of_second_launch(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& schemes) {
  if (args.size() != 2 || !is_deep_link(args[1], schemes)) return std::nullopt;
  return args[1];
}

std::vector<std::string> deep_links_of_launch(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_deep_link(args[i], schemes)) out.push_back(args[i]);
  }
  return out;
}

void scrub_deep_link_arguments(int argc, char** argv, const std::vector<std::string>& schemes) {
  for (int i = 1; i < argc; ++i) {
    // Zeros cover the argument's whole length, so it reads as empty afterwards while argc and the
    // pointers stay as they were.
    if (argv[i] && is_deep_link(argv[i], schemes)) std::memset(argv[i], 0, std::strlen(argv[i]));
  }
}

}  // namespace qc::platform
