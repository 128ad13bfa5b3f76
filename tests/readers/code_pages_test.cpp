/*
 * Checks decode_windows_byte for the whole range of Windows code pages. The upper 128 bytes of a
 * page are compared with index files from the corpus folder; a short fixed list covers disputed
 * bytes, so they are tested even without that folder; the last test covers the ASCII half and page
 * numbers outside the range. A byte with no mapping must give an empty optional, not a substitute
 * character.
 */
#include "readers/code_pages.h"
#include "kit/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

// The upper half of one WHATWG index file: pointer -> code point; absent pointers are errors.
std::map<int, char32_t> read_index_file(const fs::path& path) {
  std::map<int, char32_t> mapped;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int pointer = -1;
    std::string code;
    fields >> pointer >> code;
    // A line whose first field is not a number leaves code empty, so the prefix test drops it too.
    if (pointer < 0 || code.rfind("0x", 0) != 0) continue;
    mapped[pointer] = static_cast<char32_t>(std::stoul(code.substr(2), nullptr, 16));
  }
  return mapped;
}

TEST(CodePages, EveryUpperByteMatchesTheEncodingStandardIndex) {
  const fs::path folder = qc::testing::corpus_path("indexes");
  QC_SKIP_WITHOUT_CORPUS(folder);
  for (std::uint32_t cp = kFirstWindowsCodePage; cp <= kLastWindowsCodePage; ++cp) {
    const auto index = read_index_file(folder / ("index-windows-" + std::to_string(cp) + ".txt"));
    // An unreadable file gives an empty map, which would otherwise look like a page where all 128
    // bytes are errors.
    ASSERT_FALSE(index.empty()) << cp;
    for (int pointer = 0; pointer < 128; ++pointer) {
      // Pointers count from byte 0x80: pointer 0 is 0x80 and pointer 127 is 0xFF.
      const auto byte = static_cast<unsigned char>(0x80 + pointer);
      const auto decoded = decode_windows_byte(cp, byte);
      const auto it = index.find(pointer);
      if (it == index.end()) {
        // The braces turn the byte into an int, so a failure prints 128 and not a raw character.
        EXPECT_FALSE(decoded.has_value()) << "windows-" << cp << " byte " << int{byte};
      } else {
        ASSERT_TRUE(decoded.has_value()) << "windows-" << cp << " byte " << int{byte};
        EXPECT_EQ(*decoded, it->second) << "windows-" << cp << " byte " << int{byte};
      }
    }
  }
}

TEST(CodePages, SpotChecksWhereDecodersCommonlyDisagree) {
  struct Case {
    std::uint32_t cp;
    unsigned char byte;
    std::optional<char32_t> expected;
  };
  const Case cases[] = {
      {1252, 0x80, U'\u20AC'},                              // euro sign
      {1252, 0x81, U'\u0081'},                              // mapped to the C1 control, not refused
      {1252, 0xE9, U'\u00E9'},    {1250, 0x8C, U'\u015A'},  // differs from 1252
      {1250, 0x9F, U'\u017A'},    {1251, 0xE9, U'\u0439'},
      {1251, 0x98, U'\u0098'},  // a C1 control in the standard, refused by some tables
      {1253, 0xAA, std::nullopt}, {1253, 0xD2, std::nullopt},
      {1255, 0xCA, U'\u05BA'},  // mapped in the standard, refused by glibc
      {1255, 0xD9, std::nullopt}, {1257, 0xA1, std::nullopt},
      {1258, 0xCC, U'\u0300'},  // a combining mark on its own; never composed
      {1258, 0xD2, U'\u0309'},    {1256, 0x81, U'\u067E'},
      {1254, 0xD0, U'\u011E'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_windows_byte(c.cp, c.byte), c.expected) << c.cp << " " << int{c.byte};
  }
}

TEST(CodePages, AsciiHalfAndCodePagesOutsideTheRange) {
  for (std::uint32_t cp = kFirstWindowsCodePage; cp <= kLastWindowsCodePage; ++cp) {
    for (int b = 0; b < 0x80; ++b) EXPECT_EQ(decode_windows_byte(cp, static_cast<unsigned char>(b)), char32_t(b));
  }
  // 1249 and 1259 lie just outside the two ends. 'A' decodes in every page of the range, so only
  // the page number can cause the refusal.
  for (std::uint32_t cp : {0u, 1249u, 1259u, 10000u, 65001u}) {
    EXPECT_FALSE(is_windows_code_page(cp));
    EXPECT_FALSE(decode_windows_byte(cp, 'A').has_value());
  }
}

}  // namespace
}  // namespace qc::readers
