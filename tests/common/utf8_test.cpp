#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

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

// first_invalid_utf8 takes the widest build the machine runs; these hold it, and each wide build
// the machine can run (both, on one with AVX-512; none, off x86-64), to the byte-at-a-time walk. The wide builds judge
// 64-byte blocks (the AVX2 build in two vectors of 32), pad the text's last one, and only find the block: so each case
// stands at every offset across the first blocks, after ASCII (which they skip a block at a time) and after other
// characters.
constexpr auto npos = std::string_view::npos;
constexpr Utf8Build kBuilds[] = {Utf8Build::kAvx2, Utf8Build::kAvx512};

// Each build's answer is the walk's, and its check alone flags the block of the first error (or
// the one after, for a character cut short there) and nothing in valid text.
testing::AssertionResult agrees(std::string_view text) {
  const std::size_t want = first_invalid_utf8_portable(text);
  if (const std::size_t got = first_invalid_utf8(text); got != want) {
    return testing::AssertionFailure() << "found " << got << ", the walk " << want << " in "
                                       << testing::PrintToString(text);
  }
  for (const Utf8Build build : kBuilds) {
    const std::optional<std::size_t> got = first_invalid_utf8_built(text, build);
    if (got && *got != want) {
      return testing::AssertionFailure() << "build " << static_cast<int>(build) << " found " << *got << ", the walk "
                                         << want << " in " << testing::PrintToString(text);
    }
    const std::optional<std::size_t> block = first_invalid_utf8_block(text, build);
    if (!block || *block == want) continue;
    if (want == npos || *block == npos || want + 3 < *block || want >= *block + 64) {
      return testing::AssertionFailure() << "build " << static_cast<int>(build) << " flags the block at " << *block
                                         << ", the walk finds " << want << " in " << testing::PrintToString(text);
    }
  }
  return testing::AssertionSuccess();
}

// `length` bytes of whole characters: ASCII only, or ASCII mixed with two-, three- and four-byte
// characters so that no block is all ASCII.
std::string filler(std::size_t length, bool mixed) {
  static const std::string_view kMix[] = {"a", "\xC3\xA9",         "b", "\xE2\x80\x99",
                                          "c", "\xF0\x9F\x98\x80", "d", "\xD7\x90"};
  std::string out;
  for (std::size_t k = 0; mixed && out.size() < length; ++k) {
    const std::string_view c = kMix[k % std::size(kMix)];
    if (out.size() + c.size() > length) break;
    out += c;
  }
  out.resize(length, 'x');
  return out;
}

TEST(Utf8, WideBuildFindsEachErrorAtEveryOffset) {
  struct Case {
    std::string_view bytes;
    std::size_t bad;  // offset of the first ill-formed byte within `bytes`, or npos
  };
  const Case cases[] = {
      // well-formed, at the edges of each length's range
      {"\xC2\x80", npos},
      {"\xDF\xBF", npos},
      {"\xE0\xA0\x80", npos},
      {"\xE2\x80\x99", npos},
      {"\xED\x9F\xBF", npos},
      {"\xEE\x80\x80", npos},
      {"\xEF\xBF\xBF", npos},
      {"\xF0\x90\x80\x80", npos},
      {"\xF0\x9F\x98\x80", npos},
      {"\xF4\x8F\xBF\xBF", npos},
      // stray continuation bytes, alone and after a whole character
      {"\x80", 0},
      {"\xBF", 0},
      {"\xC3\xA9\x80", 2},
      {"\xE2\x80\x99\x80", 3},
      {"\xF0\x9F\x98\x80\x80", 4},
      // overlong forms
      {"\xC0\x80", 0},
      {"\xC1\xBF", 0},
      {"\xE0\x80\x80", 0},
      {"\xE0\x9F\xBF", 0},
      {"\xF0\x80\x80\x80", 0},
      {"\xF0\x8F\xBF\xBF", 0},
      // surrogates
      {"\xED\xA0\x80", 0},
      {"\xED\xBF\xBF", 0},
      // past U+10FFFF, and bytes that never occur
      {"\xF4\x90\x80\x80", 0},
      {"\xF4\xBF\xBF\xBF", 0},
      {"\xF5\x80\x80\x80", 0},
      {"\xF7\xBF\xBF\xBF", 0},
      {"\xF8\x88\x80\x80\x80", 0},
      {"\xFE", 0},
      {"\xFF", 0},
      // cut short before ASCII or before another character
      {"\xC3x", 0},
      {"\xE2x", 0},
      {"\xE2\x80x", 0},
      {"\xF0x", 0},
      {"\xF0\x9Fx", 0},
      {"\xF0\x9F\x98x", 0},
      {"\xC3\xC3\xA9", 0},
      {"\xE2\x80\xE2\x80\x99", 0},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", 0},
      {"\xE1\xE2\x80\x99", 0},
  };
  for (const bool mixed : {false, true}) {
    for (const auto& c : cases) {
      for (std::size_t at = 0; at <= 140; ++at) {
        const std::string text = filler(at, mixed) + std::string(c.bytes) + filler(150 - at, mixed);
        const std::size_t want = c.bad == npos ? npos : at + c.bad;
        EXPECT_EQ(first_invalid_utf8_portable(text), want) << testing::PrintToString(text);
        EXPECT_TRUE(agrees(text));
      }
    }
  }
}

// A character the end of the text cuts short, where the text ends at or just past a block's end.
TEST(Utf8, WideBuildFindsCharacterCutShortByTheEnd) {
  const std::string_view cut[] = {"\xC3", "\xE2", "\xE2\x80", "\xF0", "\xF0\x9F", "\xF0\x9F\x98", "\xF4\x8F\xBF"};
  for (const bool mixed : {false, true}) {
    for (const std::string_view c : cut) {
      for (std::size_t at = 0; at <= 140; ++at) {
        const std::string text = filler(at, mixed) + std::string(c);
        EXPECT_EQ(first_invalid_utf8_portable(text), at) << testing::PrintToString(text);
        EXPECT_TRUE(agrees(text));
        EXPECT_TRUE(agrees(std::string_view(text).substr(0, at)));
      }
    }
  }
}

// Every pair of bytes, and every run of four drawn from the values where the table of
// well-formed sequences changes, across the end of the first half-block and block, and at the
// text's end.
TEST(Utf8, WideBuildAgreesOnEveryPairAndOnRunsOfEdgeBytes) {
  const std::size_t offsets[] = {30, 31, 62, 63};
  const auto agree = [&](std::string_view run) {
    for (const std::size_t at : offsets) {
      const std::string text = filler(at, false) + std::string(run) + filler(100, false);
      const std::string_view ended = std::string_view(text).substr(0, at + run.size());
      ASSERT_TRUE(agrees(text));
      ASSERT_TRUE(agrees(ended));
    }
  };
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) agree(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  for (const unsigned char a : edges) {
    for (const unsigned char b : edges) {
      for (const unsigned char c : edges) {
        for (const unsigned char d : edges) {
          agree(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
}

// Texts like the ones read (mostly ASCII, with letters of every length, some at the edges of
// their ranges) with a byte now and then changed, dropped or added, so that errors fall at random
// places in and across blocks, and the text ends at any length.
TEST(Utf8, WideBuildAgreesOnCorruptedTexts) {
  static const std::string_view kCharacters[] = {
      "\xC2\x80",         "\xC3\xA9",         "\xDF\xBF",         "\xE0\xA0\x80", "\xE2\x80\x99",
      "\xE2\x80\x94",     "\xED\x9F\xBF",     "\xEE\x80\x80",     "\xEF\xBF\xBD", "\xF0\x90\x80\x80",
      "\xF0\x9F\x98\x80", "\xF3\xA0\x80\x81", "\xF4\x8F\xBF\xBF",
  };
  std::mt19937 rng(20240611);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t invalid = 0;
  for (int round = 0; round < 30000; ++round) {
    const std::size_t length = below(301);
    std::string text;
    while (text.size() < length) {
      if (below(8) == 0) {
        text += kCharacters[below(std::size(kCharacters))];
      } else {
        text += static_cast<char>(0x20 + below(0x5f));
      }
    }
    for (std::size_t edits = below(4); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = below(text.size());
      switch (below(4)) {
        case 0:
          text[at] = static_cast<char>(below(256));
          break;
        case 1:
          text.erase(at, 1);
          break;
        case 2:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(0x80 + below(0x80)));
          break;
        default:
          text.resize(at);
          break;
      }
    }
    invalid += first_invalid_utf8_portable(text) != npos;
    ASSERT_TRUE(agrees(text));
  }
  // Both kinds must be common for the comparison to mean anything.
  EXPECT_GT(invalid, 5000u);
  EXPECT_LT(invalid, 25000u);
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
