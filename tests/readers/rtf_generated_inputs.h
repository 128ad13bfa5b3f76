#pragma once
// Inputs for the RTF conversion whose every piece is chosen to sit next to every other: control
// words cut by line ends, removed groups and escapes that join words, \ucN fallbacks across
// groups, \bin payloads, surrogate halves, font and code-page switches, attachments, Scrivener
// markup. Made the same on every machine (mt19937's output is fixed by the standard; nothing
// here uses a distribution, whose output is not).
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qc::readers::rtf_inputs {

inline std::string generated(std::mt19937& rng) {
  static const char* const pieces[] = {
      "{",
      "}",
      "{",
      "}",
      "\\",
      "\\\\",
      "\\{",
      "\\}",
      "\\b",
      "\\b0",
      "\\i ",
      "\\bi",
      "in",
      "n",
      "\\bin",
      "\\bin3 ",
      "\\bin1",
      "\\bin2 }x",
      "\\bin99",
      "\\binx",
      "\\'e9",
      "\\'E9",
      "\\'5c",
      "\\'7b",
      "\\'7d",
      "\\'0a",
      "\\'0d",
      "\\'20",
      "\\'41",
      "\\'6e",
      "\\'2d",
      "\\'33",
      "\\'ac",
      "\\'c8",
      "\\'c0",
      "\\'80",
      "\\'81",
      "\\'",
      "\\'+9",
      "\\'z",
      "\\'zz",
      "\\u8217",
      "\\u8217 ",
      "\\u233?",
      "\\u-10179?",
      "\\u-8704?",
      "\\u-10179",
      "\\u-8704",
      "\\u-0 ",
      "\\u65",
      "\\u10 ",
      "\\u00006500",
      "\\u-",
      "\\u-x",
      "\\uc0",
      "\\uc0 ",
      "\\uc1",
      "\\uc2",
      "\\uc3 ",
      "\\ucx",
      "\\ul",
      "?",
      "??",
      "ab",
      "\r\n",
      "\n",
      "\r",
      "\n\n",
      " ",
      "  ",
      "-",
      "--",
      "5",
      "12",
      "a",
      "x",
      "Text",
      "\xC3\xA9",
      "\xC2",
      "\xAC",
      "\xC2\xAC",
      "\xE2\x80",
      "\x99",
      "{\\pict x}",
      "{ \\pict\\bin2 }}x}",
      "{\\*\\annotation note}",
      "{\\*  \\annotation",
      "{\\footnote a{b}}",
      "{\\object{\\objdata 01}}",
      "{\\atnid J}",
      "\\f0",
      "\\f1",
      "\\f2 ",
      "\\f9",
      "\\fs2",
      "\\plain",
      "\\plain ",
      "\\deff1",
      "\\deff",
      "{\\fonttbl{\\f1\\fcharset204 A;}{\\f2\\fcharset238 B;}{\\f3\\fcharset0 C;}}",
      "{\\fonttbl\\f0\\fswiss\\fcharset0 H;}",
      "\\ansicpg1251",
      "\\ansicpg10000",
      "\\ansicpg932",
      "\\par",
      "\\par ",
      "\\par\\par",
      "\\line",
      "\\row",
      "\\cell",
      "\\cell ",
      "\\tab",
      "\\emdash",
      "\\lquote",
      "\\~",
      "\\_",
      "\\-",
      "\\|",
      "\\*",
      "\\v",
      "\\v0",
      "\\v1",
      "{\\v hidden}",
      "{\\*\\fldinst X}",
      "{\\field{\\*\\fldinst HYPERLINK}{\\fldrslt link}}",
      "{\\fldinst P}",
      "{\\*\\unknown t}",
      "{\\NeXTGraphic a.png \\width2\n}",
      "{{\\NeXTGraphic p}\\'ac}",
      "}\\'ac",
      "\\NeXTGraphic",
      "\\li-12",
      "\\li--3-",
      "\\fi360",
      "\\\n",
      "\\\r\n",
      "\\\r",
      "\\\xC3\xA9",
      "\\\xAC",
      "\\{\\\\Scrv_annot \\\\text=n\\\\end_Scrv_annot\\}",
      "<$Scr_Ps::0>",
      "<!$Scr_Ps::12>",
      "\xEF\xBB\xBF",
      "\\colortbl",
      "{\\stylesheet{\\s1 N;}}",
      "{\\colorschememapping x}",
      "{\\colorschememappingx y}",
      "{\\listoverridetable z}",
      "\\abcdefghijklmnopqrstuvwxyzabcdefgh1 ",
      "\xE3\x80\x80",
      "\xC2\xA0",
      "\t",
  };
  static const char* const headers[] = {"{\\rtf1\\ansi ",
                                        "{\\rtf1\\ansi\\ansicpg1250\\deff0 ",
                                        "{\\rtf1\\ansi\\ansicpg65001 ",
                                        "\xEF\xBB\xBF \r\n{\\rtf1 ",
                                        "",
                                        "{\\rtf",
                                        " {\\pict x}{\\rtf1 ",
                                        "\\'20{\\rtf1 "};
  std::string input = headers[rng() % std::size(headers)];
  const auto count = rng() % 25;
  for (std::uint32_t k = 0; k < count; ++k) input += pieces[rng() % std::size(pieces)];
  if (rng() % 3 == 0) input += "}";
  return input;
}

// A few dense inputs, every prefix of which is a way for a document to end mid-token.
inline std::vector<std::string> dense() {
  return {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset238 A;}}\\f0 a\\'c8\\u-10179?{\\u-8704?}\\uc2\\u8217"
      "\\'94\\'4e!\\bin3 {}\\b\r\nx\\li-\n5{\\pict\\bin2 }}x}{{\\NeXTGraphic p}\xC2\n\xAC}\\par \\'5c\\'0a\\\xC3\xA9}",
      "\xEF\xBB\xBF \t{\\rtf1 \\v x\\v0 y{\\*\\fldinst z}\\~\\_\\emdash\\u-0 \\uc0\\u65  B\\'+9\\'zz\\'",
  };
}

// A long document of the tokens Cocoa writes most, escapes and annotations among them.
inline std::string large() {
  std::string big = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\froman\\fcharset0 P;}\n\\f0 ";
  std::mt19937 rng(7);
  static const char* const words[] = {"caf\\'e9 ",  "\\uc0\\u8220 ",       "{\\f1\\i it} ", "night ", ".\\\n",
                                      "\\u8217 s ", "{\\*\\annotation n}", "\\tab ",        "\\'5c "};
  while (big.size() < (3u << 20)) big += words[rng() % std::size(words)];
  big += "}";
  return big;
}

// What a test compares: the text, warnings and error of the conversion, the rewrite on its own
// and the reader on its own, in one string.
template <class Convert, class Rewrite, class Read>
std::string outcome(std::string_view input, Convert convert, Rewrite rewrite, Read read) {
  std::string out;
  const auto converted = convert(input);
  if (!converted.ok()) {
    out += "error: " + converted.error();
  } else {
    const auto& t = converted.value();
    out += "text: " + t.text;
    for (const auto& w : t.warnings) out += "\nwarning: " + w;
    if (t.unsupported_code_page) out += "\nunsupported: " + std::to_string(*t.unsupported_code_page);
  }
  const auto pre = rewrite(input);
  out += "\nrewritten: " + pre.rewritten;
  if (pre.unsupported_code_page) out += "\nunsupported: " + std::to_string(*pre.unsupported_code_page);
  const auto alone = read(input);
  if (!alone.ok()) {
    out += "\nreader error: " + alone.error();
  } else {
    out += "\nreader: " + alone.value();
  }
  return out;
}

// FNV-1a, 64 bits: a digest of many outcomes, to pin them without storing them.
inline void fold(std::uint64_t& digest, std::string_view bytes) {
  for (unsigned char c : bytes) digest = (digest ^ c) * 0x100000001B3ull;
  digest = (digest ^ 0xFF) * 0x100000001B3ull;  // an end mark: "ab","c" is not "a","bc"
}
inline constexpr std::uint64_t kDigestStart = 0xCBF29CE484222325ull;

}  // namespace qc::readers::rtf_inputs
