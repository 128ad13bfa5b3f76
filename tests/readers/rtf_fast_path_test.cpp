// The one-pass conversion held to the two-stage one it stands in for: every document it reads
// must come out as the rewrite streaming into the reader writes it, byte for byte, and every
// document it leaves must still read. A difference would change the stored text of a writer's
// document, and every such document would upload again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "common/utf8.h"
#include "kit/corpus.h"
#include "readers/rtf.h"
#include "readers/rtf_fast_path.h"
#include "readers/rtf_generated_inputs.h"
#include "readers/rtf_reader.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

std::string described(const RtfResult& r) {
  if (!r.ok()) return "error: " + r.error();
  const auto& t = r.value();
  std::string out = "text: " + t.text + "\ncomplete: " + (t.complete ? "yes" : "no");
  for (const auto& w : t.warnings) out += "\nwarning: " + w;
  if (t.unsupported_code_page) out += "\nunsupported: " + std::to_string(*t.unsupported_code_page);
  return out;
}

std::string escaped(std::string_view input);

// Whether the one-pass conversion reads `input` itself (rather than leaving it to the two
// stages). Its builds for this machine's instruction sets and the portable one must give one
// answer: only one of them runs on any machine, and only one is held to the two stages below.
bool read_in_one_pass(std::string_view input) {
  const auto run = [input](rtf_fast_path::Build build) {
    rtf_fast_path::Buffers buffers;
    std::string text;
    rtf_fast_path::Outcome outcome;
    const bool read = rtf_fast_path::convert(input, buffers, text, outcome, build);
    return std::tuple{read,
                      read ? text : std::string(),
                      outcome.complete,
                      outcome.unsupported_code_page,
                      outcome.has_nul,
                      outcome.may_hold_markup};
  };
  const auto best = run(rtf_fast_path::Build::Best);
  const auto portable = run(rtf_fast_path::Build::Portable);
  EXPECT_EQ(best, portable) << "input:\n  \"" << escaped(input) << "\"";
  EXPECT_EQ(run(rtf_fast_path::Build::Wide), portable) << "input:\n  \"" << escaped(input) << "\"";
  return std::get<0>(best);
}

// The input as a C string literal would write it: the generated ones hold raw line ends.
std::string escaped(std::string_view input) {
  std::string out;
  for (const char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X\"\"", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Checks one input; returns whether the one pass read it.
bool same_as_two_stages(RtfConverter& converter, std::string_view input) {
  const std::string expected = described(rtf_to_text_reference(input));
  EXPECT_EQ(described(rtf_to_text(input, converter)), expected) << "input:\n  \"" << escaped(input) << "\"";
  return read_in_one_pass(input);
}

// A document of the tokens that saved documents are made of, each next to each: the inputs the
// one pass must read itself, and with them the pieces that send it back to the two stages.
std::string saved_like(std::mt19937& rng) {
  static const char* const pieces[] = {
      "{",
      "}",
      "{\\i ",
      "{\\f1\\i ",
      "}",
      "\\b",
      "\\b0 ",
      "\\i0",
      "\\cf0 ",
      "\\fs26 ",
      "\\f0",
      "\\f1 ",
      "\\f2",
      "\\plain",
      "\\plain ",
      "\\v",
      "\\v0 ",
      "\\v1",
      " ",
      "  ",
      "text",
      "a",
      "5",
      "12",
      ",",
      ".",
      "-",
      "--",
      "\t",
      "\\par",
      "\\par ",
      "\\par\n",
      "\\line",
      "\\row",
      "\\cell ",
      "\\par5",
      "\\cell-1",
      "\\\n",
      "\\\r\n",
      "\r\n",
      "\n",
      "\\tab",
      "\\tab ",
      "\\emdash",
      "\\ldblquote ",
      "\\bullet",
      "\\~",
      "\\_",
      "\\-",
      "\\|",
      "\\*",
      "\\\\",
      "\\{",
      "\\}",
      "\\'e9",
      "\\'E9",
      "\\'c8",
      "\\'80",
      "\\'81",
      "\\'9d",
      "\\'41",
      "\\'20",
      "\\'2d",
      "\\'5c",
      "\\'7b",
      "\\'0a",
      "\\'00",
      "\\'zz",
      "\\'+9",
      "\\uc0",
      "\\uc0 ",
      "\\uc1 ",
      "\\uc2",
      "\\u8217 ",
      "\\u8220 ",
      "\\u233?",
      "\\u45 ",
      "\\u65",
      "\\u-10179?",
      "\\u-8704?",
      "\\uc0\\u55357\\u56832 ",
      "\\uc0\\u8217 ",
      "\\uc0\\u8217",
      "\\uc0\\u1087 ",
      "\\uc0\\u2047 ",
      "\\uc0\\u2048",
      "\\uc0\\u9999 ",
      "\\uc0\\u0233 ",
      "\\uc0\\u12345 ",
      "\\'a0",
      "\\'FF",
      "\\'Bf",
      "\\uc0\\u8212\\uc1\\u8211 -",
      "\\u-0 ",
      "\\u10 ",
      "\\u92 ",
      "\\ul",
      "\\ulnone ",
      "\\u-x",
      "\\fi-360",
      "\\li-",
      "\\li5-",
      "\\sl264\\slmult1",
      "\\pard\\tx360\\tx720",
      "{\\*\\expandedcolortbl;;}",
      "{\\colortbl;\\red255;}",
      "{\\pict x}",
      "{\\*\\annotation a{b}}",
      "{\\footnote n}",
      "{\\*\\fldinst X}",
      "{\\fldrslt r}",
      "{\\info{\\title T}}",
      "\\xyzzy",
      "\\abcdefghijklmnopqrstuvwxyz ",
      "\\bin2 ab",
      "{{\\NeXTGraphic p}\xC2\xAC}",
      "\\\xC3\xA9",
      "\xC3\xA9",
      "\xE2\x80\x94",
      "<$Scr_Ps::0>",
      "\\{\\\\Scrv_annot \\\\text=n\\\\end_Scrv_annot\\}",
      "\\",
      "\\\t",
      "\\5",
      "\\ ",
  };
  static const char* const headers[] = {
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\froman\\fcharset0 "
      "Palatino-Roman;\\f1\\froman\\fcharset0 Palatino-Italic;}\n",
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset238 B;}{\\f2\\fcharset204 C;}}",
      "{\\rtf1\\ansi\\ansicpg1250\\deff1{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset238 B;}}",
      "{\\rtf1\\mac\\deff0{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}",
      "{\\rtf1\\ansi\\ansicpg932 ",
      "{\\rtf1 ",
      "{\\rtf",
  };
  std::string input = headers[rng() % std::size(headers)];
  // A quarter long enough for body text's own loop, which leaves the last hundred bytes or so
  // to the rest of the tokenizer.
  const auto count = rng() % 4 == 0 ? rng() % 400 : rng() % 40;
  for (std::uint32_t k = 0; k < count; ++k) input += pieces[rng() % std::size(pieces)];
  if (rng() % 2 == 0) input += "}";
  if (rng() % 8 == 0) input += "}after";
  return input;
}

TEST(RtfOnePass, GeneratedInputsReadAsInTwoStages) {
  std::mt19937 rng(20261216);
  RtfConverter converter;
  int one_pass = 0;
  constexpr int kInputs = 40000;
  for (int k = 0; k < kInputs; ++k) one_pass += same_as_two_stages(converter, rtf_inputs::generated(rng));
  // The generator mixes every rare piece in, so most inputs go back to the two stages; enough
  // of them still read in one pass for the comparison to hold it to something.
  EXPECT_GT(one_pass, kInputs / 20);
}

TEST(RtfOnePass, SavedLikeDocumentsReadAsInTwoStages) {
  std::mt19937 rng(7);
  RtfConverter converter;
  int one_pass = 0;
  constexpr int kInputs = 40000;
  for (int k = 0; k < kInputs; ++k) one_pass += same_as_two_stages(converter, saved_like(rng));
  EXPECT_GT(one_pass, kInputs / 4);
}

TEST(RtfOnePass, EveryPrefixOfDenseAndLargeInputs) {
  RtfConverter converter;
  for (const auto& input : rtf_inputs::dense()) {
    for (std::size_t n = 0; n <= input.size(); ++n) same_as_two_stages(converter, input.substr(0, n));
  }
  // Body text as Cocoa writes it, cut at every byte: its escapes and \uN words meet the end of
  // the document at every place.
  const std::string cocoa =
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\f0\\fs26 \\cf0 caf\\'e9 \\uc0\\u8220 Marion\\uc0\\u8217 s "
      "r\\'eave\\uc0\\u8212  \\u128512 \\uc0\\u65 \\uc0\\u8217\\\n\\{x\\}\\\\ \\uc0\\u1234567 end}";
  std::size_t one_pass = 0;
  for (std::size_t n = 0; n <= cocoa.size(); ++n) one_pass += same_as_two_stages(converter, cocoa.substr(0, n));
  EXPECT_GT(one_pass, cocoa.size() / 2);
  const std::string big = rtf_inputs::large();
  EXPECT_TRUE(same_as_two_stages(converter, big));
  EXPECT_TRUE(same_as_two_stages(converter, big.substr(0, big.size() / 3)));
}

// Body text is read a window of 64 bytes at a time from the document's start: every token of a
// Cocoa document at every place in a window, and across the edge of one, as runs before it grow
// by a byte. A character's "\\uc0" read on its own (after a word left open) leaves the rest of it
// in the window.
TEST(RtfOnePass, BodyTokensAtEveryPlaceInAWindow) {
  const std::string header =
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\froman\\fcharset0 Palatino-Roman;\\f1\\froman"
      "\\fcharset0 Palatino-Italic;}\n\\f0\\fs26 \\cf0 ";
  const std::string tokens =
      "caf\\'e9 \\uc0\\u8220 Marion\\uc0\\u8217 s r\\'EAve\\'ff\\'a0\\'bF.\\\nx\\\r\nb\\uc0\\u1087 "
      "\\uc0\\u2047\\uc0\\u2048"
      "\\uc0\\u9999 9\\uc0\\u1000-\\uc0\\u0233 \\uc0\\u12345 {\\f1\\i it}\\b\\uc0\\u8212 \\b0\\uc0\\u8211\\'e9"
      "\\uc1\\u8217'\\uc0\\u8217\\'92\r\n\\'41\\'0a\\'zz\\\\'e9\\\\\\'e9\\{\\}";
  std::string body;
  while (body.size() < 400) body += tokens;
  RtfConverter converter;
  std::size_t one_pass = 0;
  for (std::size_t run = 0; run <= 130; ++run) {
    one_pass += same_as_two_stages(converter, header + std::string(run, 'x') + body + "}");
  }
  EXPECT_EQ(one_pass, 131u);
}

// The text is handed on from the conversion's own buffer every 32 KiB or so: Scrivener's markup
// and a NUL at every place around the first hand-over are found as in one piece.
TEST(RtfOnePass, MarkupAndNulAcrossTheTextsHandOver) {
  const std::string header = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\f0\\fs26 \\cf0 ";
  std::string words;
  while (words.size() < 32 * 1024 - 400) words += "the river ran quietly ";
  RtfConverter converter;
  for (const char* piece : {"<$Scr_Ps::0>", "S\\'00cr", "\\'00"}) {
    for (std::size_t run = 0; run <= 700; ++run) {
      const std::string input = header + words + std::string(run, 'x') + piece + words.substr(0, 2000) + "\\\nend}";
      EXPECT_TRUE(same_as_two_stages(converter, input));
    }
  }
}

// What a writer saves is read in one pass; what only the two stages read right is left to them.
TEST(RtfOnePass, WhichDocumentsItReads) {
  struct Case {
    const char* input;
    bool one_pass;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\f0\\fs26 \\cf0 caf\\'e9\\uc0\\u8217 s\\\nend}", true},
      {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset238 A;}}\\f0 \\'c8\\par}", true},
      {"{\\rtf1 {\\pict\\bin2 }}x} a}", true},
      {"\xEF\xBB\xBF{\\rtf1 a}", false},
      {" {\\rtf1 a}", false},
      {"{\\rtf1 \\li-\n5}", false},
      {"{\\rtf1 \\b1-\n}", false},
      {"{\\rtf1 \\bin3 {}\\par}", false},
      {"{\\rtf1 {{\\NeXTGraphic p}\xC2\xAC}}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_in_one_pass(c.input), c.one_pass) << c.input;
    RtfConverter converter;
    same_as_two_stages(converter, c.input);
  }
  std::string deep = "{\\rtf1 ";
  for (std::size_t k = 0; k < kMaxRtfGroupDepth; ++k) deep += "{";
  EXPECT_FALSE(read_in_one_pass(deep));
  RtfConverter converter;
  same_as_two_stages(converter, deep);
}

TEST(RtfOnePass, CorpusDocumentsReadAsInTwoStages) {
  const fs::path folder = qc::testing::corpus_path();
  QC_SKIP_WITHOUT_CORPUS(folder);
  RtfConverter converter;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".rtf") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    same_as_two_stages(converter, bytes.str());
    same_as_two_stages(converter, utf8_lossy(bytes.str()));
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace qc::readers
