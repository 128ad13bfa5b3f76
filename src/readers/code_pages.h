#pragma once
// Single-byte decoders of the Windows code pages 1250 to 1258, as the WHATWG Encoding Standard
// defines the labels "windows-1250" to "windows-1258". The tables are generated from the
// standard's own index files (scripts/gen-codepages) because the platform's converters differ
// from it in a few bytes.
#include <cstdint>
#include <optional>

namespace qc::readers {

inline constexpr std::uint32_t kFirstWindowsCodePage = 1250;
inline constexpr std::uint32_t kLastWindowsCodePage = 1258;

constexpr bool is_windows_code_page(std::uint32_t code_page) {
  return code_page >= kFirstWindowsCodePage && code_page <= kLastWindowsCodePage;
}

namespace detail {
extern const char16_t kWindowsUpperHalves[9][128];
}

// The character one byte decodes to, or nullopt for a decoder error (a byte the code page leaves
// unmapped, or a code page outside 1250 to 1258). Bytes below 0x80 are ASCII in every one.
inline std::optional<char32_t> decode_windows_byte(std::uint32_t code_page, unsigned char byte) {
  if (!is_windows_code_page(code_page)) return std::nullopt;
  if (byte < 0x80) return char32_t{byte};
  char16_t unit = detail::kWindowsUpperHalves[code_page - kFirstWindowsCodePage][byte - 0x80];
  if (unit == 0) return std::nullopt;
  return char32_t{unit};
}

}  // namespace qc::readers
