// The one-pass conversion against the two-pass one it replaced (rtf_oracle.cpp): the same text,
// warnings and errors for real documents and for generated inputs made of the tokens whose
// interplay the conversion has to get right.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "readers/rtf.h"
#include "readers/rtf_oracle.h"
#include "readers/rtf_reader.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

// Flattens a result to one string so that a single comparison covers text, warnings and code page,
// and a failure prints both sides in full. The optional parts appear only when present, so a
// warning on one side alone is a difference.
std::string describe(const RtfResult& r) {
  if (const auto* e = std::get_if<RtfError>(&r)) return "error: " + e->message;
  const auto& t = std::get<RtfText>(r);
  std::string out = "text: " + t.text;
  for (const auto& w : t.warnings) out += "\nwarning: " + w;
  if (t.unsupported_code_page) out += "\nunsupported: " + std::to_string(*t.unsupported_code_page);
  return out;
}

// The reader on its own returns another type with no warnings, so it gets its own overload with
// the same prefixes.
std::string describe(const std::variant<std::string, RtfReaderError>& r) {
  if (const auto* e = std::get_if<RtfReaderError>(&r)) return "error: " + e->description;
  return "text: " + std::get<std::string>(r);
}

// Every way in: the whole conversion (alone and through one reused converter), the rewrite on
// its own and the reader on its own.
void expect_same(RtfConverter& converter, const std::string& input, const std::string& label) {
  // The older conversion runs once, and both forms of the new one are held to that answer.
  const std::string expected = describe(oracle::rtf_to_text(input));
  ASSERT_EQ(describe(rtf_to_text(input)), expected) << label << "\n  input: " << input;
  // The converter has already handled the caller's earlier inputs, so state left behind by one of
  // them shows up here while the fresh conversion above still passes. A failed ASSERT leaves only
  // this function; the caller goes on to its next input.
  ASSERT_EQ(describe(rtf_to_text(input, converter)), expected) << label << " (reused)\n  input: " << input;
  const auto old_pre = oracle::rewrite_rtf_for_reader(input);
  const auto new_pre = rewrite_rtf_for_reader(input);
  // The intermediate text is compared too, so two differences that cancel out in the final text
  // are still found.
  ASSERT_EQ(new_pre.rewritten, old_pre.rewritten) << label << "\n  input: " << input;
  ASSERT_EQ(new_pre.unsupported_code_page, old_pre.unsupported_code_page) << label;
  // The reader gets the raw input, not the rewritten one, and so meets constructs that the rewrite
  // would have removed.
  ASSERT_EQ(describe(read_rtf_plain_text(input)), describe(oracle::read_rtf_plain_text(input)))
      << label << " (reader alone)\n  input: " << input;
}

std::string read_file(const fs::path& file) {
  // Binary mode keeps line ends as they are in the file, which matters because a line end can cut
  // a control word.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(RtfDifferential, CorpusDocuments) {
  const fs::path folder = fs::path(QC_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no corpus at " << folder;
  RtfConverter converter;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".rtf") continue;
    const std::string bytes = read_file(entry.path());
    expect_same(converter, bytes, entry.path().string());
    // Runs the document a second time after the lossy UTF-8 conversion, so that bytes which were
    // not valid UTF-8 are covered in both forms.
    expect_same(converter, utf8_lossy(bytes), entry.path().string() + " (lossy)");
    ++files;
  }
  // Guards against a corpus folder that exists but holds hardly any documents, where the loop
  // would pass without comparing much.
  EXPECT_GT(files, 10);
}

// Inputs whose every piece is chosen to sit next to every other: control words cut by line ends,
// removed groups and escapes that join words, \ucN fallbacks across groups, \bin payloads,
// surrogate halves, font and code-page switches, attachments, Scrivener markup.
TEST(RtfDifferential, GeneratedInputs) {
  static const char* const pieces[] = {
      "{", "}", "{", "}", "\\", "\\\\", "\\{", "\\}", "\\b", "\\b0", "\\i ", "\\bi", "in", "n", "\\bin", "\\bin3 ",
      "\\bin1", "\\bin2 }x", "\\bin99", "\\binx", "\\'e9", "\\'E9", "\\'5c", "\\'7b", "\\'7d", "\\'0a", "\\'0d",
      "\\'20", "\\'41", "\\'6e", "\\'2d", "\\'33", "\\'ac", "\\'c8", "\\'c0", "\\'80", "\\'81", "\\'", "\\'+9",
      "\\'z", "\\'zz", "\\u8217", "\\u8217 ", "\\u233?", "\\u-10179?", "\\u-8704?", "\\u-10179", "\\u-8704",
      "\\u-0 ", "\\u65", "\\u10 ", "\\u00006500", "\\u-", "\\u-x", "\\uc0", "\\uc0 ", "\\uc1", "\\uc2", "\\uc3 ",
      "\\ucx", "\\ul", "?", "??", "ab", "\r\n", "\n", "\r", "\n\n", " ", "  ", "-", "--", "5", "12", "a", "x",
      "Text", "\xC3\xA9", "\xC2", "\xAC", "\xC2\xAC", "\xE2\x80", "\x99", "{\\pict x}", "{ \\pict\\bin2 }}x}",
      "{\\*\\annotation note}", "{\\*  \\annotation", "{\\footnote a{b}}", "{\\object{\\objdata 01}}",
      "{\\atnid J}", "\\f0", "\\f1", "\\f2 ", "\\f9", "\\fs2", "\\plain", "\\plain ", "\\deff1", "\\deff",
      "{\\fonttbl{\\f1\\fcharset204 A;}{\\f2\\fcharset238 B;}{\\f3\\fcharset0 C;}}",
      "{\\fonttbl\\f0\\fswiss\\fcharset0 H;}", "\\ansicpg1251", "\\ansicpg10000", "\\ansicpg932",
      "\\par", "\\par ", "\\par\\par", "\\line", "\\row", "\\cell", "\\cell ", "\\tab", "\\emdash", "\\lquote",
      "\\~", "\\_", "\\-", "\\|", "\\*", "\\v", "\\v0", "\\v1", "{\\v hidden}", "{\\*\\fldinst X}",
      "{\\field{\\*\\fldinst HYPERLINK}{\\fldrslt link}}", "{\\fldinst P}", "{\\*\\unknown t}",
      "{\\NeXTGraphic a.png \\width2\n}", "{{\\NeXTGraphic p}\\'ac}", "}\\'ac", "\\NeXTGraphic",
      "\\li-12", "\\li--3-", "\\fi360", "\\\n", "\\\r\n", "\\\r", "\\\xC3\xA9", "\\\xAC",
      "\\{\\\\Scrv_annot \\\\text=n\\\\end_Scrv_annot\\}", "<$Scr_Ps::0>", "<!$Scr_Ps::12>", "\xEF\xBB\xBF",
      "\\colortbl", "{\\stylesheet{\\s1 N;}}", "{\\colorschememapping x}", "{\\colorschememappingx y}",
      "{\\listoverridetable z}", "\\abcdefghijklmnopqrstuvwxyzabcdefgh1 ", "\xE3\x80\x80", "\xC2\xA0", "\t",
  };
  // Besides ordinary openings these include a byte order mark with blanks, a group or an escape
  // before the header, a header without its version digit, and none at all, so the decision
  // whether the input is RTF is compared too.
  static const char* const headers[] = {"{\\rtf1\\ansi ", "{\\rtf1\\ansi\\ansicpg1250\\deff0 ",
                                        "{\\rtf1\\ansi\\ansicpg65001 ", "\xEF\xBB\xBF \r\n{\\rtf1 ", "",
                                        "{\\rtf", " {\\pict x}{\\rtf1 ", "\\'20{\\rtf1 "};
  // A fixed seed repeats the same inputs on each run with one standard library; the distributions
  // may draw differently under another.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> pick_header(0, std::size(headers) - 1);
  // Zero is allowed and leaves the header, possibly an empty string, as the whole input.
  std::uniform_int_distribution<int> length(0, 24);
  RtfConverter converter;
  for (int round = 0; round < 40000; ++round) {
    std::string input = headers[pick_header(rng)];
    const int count = length(rng);
    for (int k = 0; k < count; ++k) input += pieces[pick(rng)];
    // A third of the inputs get a closing brace; many of the others end with groups still open.
    if (round % 3 == 0) input += "}";
    // The generator carries its state from round to round, so a round cannot be replayed from its
    // number alone; the failure message prints the input for that.
    expect_same(converter, input, "round " + std::to_string(round));
  }
}

// Every prefix of a few dense inputs: each way a document can end mid-token.
TEST(RtfDifferential, EveryPrefixOfDenseInputs) {
  const std::string inputs[] = {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset238 A;}}\\f0 a\\'c8\\u-10179?{\\u-8704?}\\uc2\\u8217"
      "\\'94\\'4e!\\bin3 {}\\b\r\nx\\li-\n5{\\pict\\bin2 }}x}{{\\NeXTGraphic p}\xC2\n\xAC}\\par \\'5c\\'0a\\\xC3\xA9}",
      "\xEF\xBB\xBF \t{\\rtf1 \\v x\\v0 y{\\*\\fldinst z}\\~\\_\\emdash\\u-0 \\uc0\\u65  B\\'+9\\'zz\\'",
  };
  RtfConverter converter;
  for (const auto& input : inputs) {
    // The bound is inclusive: n = 0 tests the empty input and n = size the complete one.
    for (std::size_t n = 0; n <= input.size(); ++n) expect_same(converter, input.substr(0, n), "prefix");
  }
}

// Large inputs, where buffers grow and are reused: a long document, then a short one through the
// same converter.
TEST(RtfDifferential, LargeDocumentsThroughOneConverter) {
  // The font table declares only \f0, while one of the words below switches to \f1, so a switch to
  // an undeclared font is repeated throughout the document.
  std::string big = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\froman\\fcharset0 P;}\n\\f0 ";
  std::mt19937 rng(7);
  static const char* const words[] = {"caf\\'e9 ", "\\uc0\\u8220 ", "{\\f1\\i it} ", "night ", ".\\\n",
                                      "\\u8217 s ", "{\\*\\annotation n}", "\\tab ", "\\'5c "};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  while (big.size() < (3u << 20)) big += words[pick(rng)];
  big += "}";
  RtfConverter converter;
  // The order matters: the large input grows the converter's buffers, and the small one then shows
  // whether anything of the old content leaks into a short answer.
  expect_same(converter, big, "large");
  expect_same(converter, "{\\rtf1 small}", "small after large");
  // Cut at a third, about 1 MiB, wherever that falls, so the outer group stays open and a token
  // may be split.
  expect_same(converter, big.substr(0, big.size() / 3), "large prefix");
}

}  // namespace
}  // namespace qc::readers
