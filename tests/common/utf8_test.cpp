#include "common/utf8.h"

#include <gtest/gtest.h>

namespace qc {
namespace {

TEST(Utf8, LengthCountsScalarValues) {
  struct Case {
    std::string input;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},            // été
      {"\xF0\x9F\x98\x80", 1},             // one astral code point
      {"\xE2\x82", std::nullopt},          // truncated
      {"\xC0\x80", std::nullopt},          // overlong NUL
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_length(c.input), c.length) << testing::PrintToString(c.input);
}

// ASCII is skipped a word at a time: the first ill-formed byte is found wherever it lies.
TEST(Utf8, FirstInvalidIsFoundAtEveryPlace) {
  struct Case {
    std::string inserted;
    bool valid;
  };
  const Case cases[] = {{"\xC3\xA9", true},         {"\xE2\x80\x9C", true},  {"\xEF\xBF\xBF", true},
                        {"\xF0\x9F\x98\x80", true}, {"\x80", false},         {"\xE2\x82", false},
                        {"\xC3\x28", false},        {"\xC1\xBF", false},     {"\xE0\x80\x80", false},
                        {"\xED\xA0\x80", false},    {"\xE2\x28\xA1", false}, {"\xFF", false}};
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string text(20, 'a');
      text.insert(at, c.inserted);
      EXPECT_EQ(first_invalid_utf8(text), c.valid ? std::string_view::npos : at) << testing::PrintToString(text);
    }
  }
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one maximal subpart: one replacement, not two.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(utf8_lossy("ok"), "ok");
}

TEST(Utf8, AppendEncodesAndReplacesSurrogates) {
  std::string out;
  utf8_append(out, U'é');
  utf8_append(out, 0x1F600);
  utf8_append(out, 0xD800);
  EXPECT_EQ(out, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Utf8, AsciiIequalsFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"TrashFolder", "trashfolder", true},
      {"FDX", "fdx", true},
      {"", "", true},
      {"Text", "Texts", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},
      {"yes", "ye\xC5\x9F", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace qc
