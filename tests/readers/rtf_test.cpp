// RTF to text. The text is hashed per document, so these tables are the contract: a changed
// expectation means every writer's every document uploads again.
#include "readers/rtf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/utf8.h"
#include "kit/corpus.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

// One table row: the RTF given to the converter and the exact text it must give. The strings are
// std::string so that a row can carry a NUL byte in its body, as one of the rows on fixed choices
// does.
struct Case {
  const char* name;
  std::string rtf;
  std::string text;
};

// Wraps a body in a small closed document. The header words follow \rtf1 directly, and the space
// after the second \f0 is the delimiter of that word, so the body's first character is plain text
// and cannot extend it. Font f0 names no character set, so the bytes of the body are decoded by
// the code page in the header. With the default header, doc("x") ends in "\f0 x}".
std::string doc(const std::string& body, const std::string& header = "\\ansi\\ansicpg1252") {
  return "{\\rtf1" + header + "{\\fonttbl\\f0\\fswiss Helvetica;}\n\\f0 " + body + "}";
}

// Turns a failed conversion into a visible string, so a table row that meets an error fails by
// comparison and prints the message, and value() is not called on a result that has none.
std::string text_of(const std::string& rtf) {
  auto result = rtf_to_text(rtf);
  if (!result.ok()) return "<error: " + result.error() + ">";
  return result.value().text;
}

// Uses EXPECT, so one failing row does not hide the rows after it. The row's name and its raw
// input are printed with the mismatch, since the line number is the same for all of them.
void run_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(text_of(c.rtf), c.text) << c.name << "\n  input: " << c.rtf;
}

// Bytes above 0x7F take their meaning from \ansicpg: 0xE9 is U+00E9 under 1252 and U+0439 under
// 1251. A byte with no mapping in its page disappears without a substitute, so in the 1253 row
// 0xAA vanishes from between alpha and beta.
TEST(RtfToText, CodePageTextOfEveryWindowsCodePage) {
  // In the row with a plus sign, the two characters after \' are "+9", which read as the value 9,
  // a tab; the "b" after them is ordinary text. The row of eleven digits declares a number above
  // 4294967295, which counts as no usable declaration and falls back to 1252.
  run_table({
      {"1250", doc("\\'8a\\'e8", "\\ansi\\ansicpg1250"), "\u0160\u010D"},
      {"1251", doc("\\'e9", "\\ansi\\ansicpg1251"), "\u0439"},
      {"1252", doc("Caf\\'e9"), "Caf\u00E9"},
      {"1253", doc("\\'e1\\'aa\\'e2", "\\ansi\\ansicpg1253"), "\u03B1\u03B2"},  // 0xAA is unmapped
      {"1254", doc("\\'fd\\'d0", "\\ansi\\ansicpg1254"), "\u0131\u011E"},
      {"1255", doc("\\'e0\\'ca\\'d9", "\\ansi\\ansicpg1255"), "\u05D0\u05BA"},  // 0xD9 unmapped
      {"1256", doc("\\'c7\\'81", "\\ansi\\ansicpg1256"), "\u0627\u067E"},
      {"1257", doc("\\'e0\\'a1", "\\ansi\\ansicpg1257"), "\u0105"},  // 0xA1 unmapped
      // A combining mark stays a separate character: nothing is composed.
      {"1258", doc("a\\'d2", "\\ansi\\ansicpg1258"), "a\u0309"},
      {"no declaration is 1252", "{\\rtf1\\ansi Caf\\'e9}", "Caf\u00E9"},
      {"digits that do not fit 32 bits are 1252", doc("\\'e9", "\\ansi\\ansicpg99999999999"), "\u00E9"},
      {"only the first \\ansicpg counts", doc("\\ansicpg1251 \\'e9", "\\ansi\\ansicpg1252"), "\u00E9"},
      {"euro sign", doc("\\'80"), "\u20AC"},
      {"C1 control dropped", doc("a\\'81b"), "ab"},
      {"upper-case hex", doc("\\'C9"), "\u00C9"},
      {"escaped backslash and brace", doc("\\'5c\\'7b\\'7d"), "\\{}"},
      {"plus and one hex digit reads as a byte", doc("a\\'+9b"), "a\tb"},
      {"malformed escape passes to the reader, which drops \\'", doc("a\\'zzb"), "azzb"},
      {"escape right after a control word", doc("\\b\\'e9t\\'e9\\b0"), "\u00E9t\u00E9"},
  });
}

TEST(RtfToText, UnsupportedCodePagesWarnAndDropHighBytes) {
  // 1249 and 1259 lie just outside the decodable range 1250 to 1258. A declared 0 must be reported
  // as code page 0, which is different from a document that declares nothing and is read as 1252.
  for (std::uint32_t cp : {65001u, 1200u, 932u, 10000u, 0u, 1249u, 1259u}) {
    auto result = rtf_to_text("{\\rtf1\\ansi\\ansicpg" + std::to_string(cp) + " Caf\\'e9 \\u233?}");
    ASSERT_TRUE(result.ok()) << cp;
    const auto& text = result.value();
    EXPECT_EQ(text.text, "Caf \u00E9") << cp;  // \uN does not depend on the code page
    EXPECT_EQ(text.unsupported_code_page, cp);
    // Must stop the test on a mismatch, because the next check indexes the first warning.
    ASSERT_EQ(text.warnings.size(), 1u);
    EXPECT_EQ(text.warnings[0], "RTF declares code page " + std::to_string(cp) +
                                    ", which this extractor cannot decode; bytes above 0x7F were dropped "
                                    "rather than guessed at");
  }
  // The counterpart: with a decodable page both signs of loss must be absent.
  auto decodable = rtf_to_text(doc("x", "\\ansi\\ansicpg1251")).value();
  EXPECT_TRUE(decodable.warnings.empty());
  EXPECT_FALSE(decodable.unsupported_code_page.has_value());
}

// The code page of a byte is settled by the font in force where it stands: the current \f, else
// the \deff font, else the document's own page. A font whose character set has no mapping leaves
// the document's page in force.
TEST(RtfToText, FontCharsetsChooseTheCodePageOfTheirText) {
  // Left without its closing brace so that each row can append a body and "}". \deff0 makes f0, a
  // 1250 font, the starting font; f1 is read as 1251, f2 as 1252 and f7 as 1253. f3 names no
  // character set, f4 to f6 name ones that change nothing, and f9 is deliberately not in the
  // table.
  const std::string czech_and_russian =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset238 Calibri;}{\\f1\\fnil\\fcharset204 Arial;}"
      "{\\f2\\fnil\\fcharset0 Times;}{\\f3\\fnil Courier;}{\\f4\\fnil\\fcharset2 Symbol;}{\\f5\\fnil\\fcharset128 "
      "MS Mincho;}{\\f6\\fnil\\fcharset77 Geneva;}{\\f7\\fnil\\fcharset161 Greek;}}\n";
  // The byte 0xC8 shows which page was used: it is U+010C in 1250, U+0418 in 1251, U+00C8 in 1252
  // and U+0398 in 1253. In the last row 0xC0 follows an escaped brace; if that brace closed the
  // group, f2 would be back in force and the result would be U+00C0 where U+0410 is expected.
  run_table({
      {"fcharset238 overrides 1252", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil\\fcharset238 Arial;}}\\f0 \\'c8}",
       "\u010C"},
      {"fcharset204 overrides 1252", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset204 Arial;}}\\f1 \\'c0}",
       "\u0410"},
      {"fcharset204 under 1251", "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f1\\fcharset204 Arial;}}\\f1 \\'c0}",
       "\u0410"},
      {"fcharset0 overrides 1250", "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0 \\'c8}",
       "\u00C8"},
      {"flat Cocoa font table", "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\\f0 \\'c8}",
       "\u00C8"},
      {"the default font applies before any \\f", czech_and_russian + "\\'c8}", "\u010C"},
      {"no \\deff: the document code page", "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset238 Arial;}}\\'c8}", "\u00C8"},
      {"a font switch mid-paragraph changes the same bytes",
       czech_and_russian + "\\f0 \\'c8\\'e1 \\f1 \\'c8\\'e1 \\f2 \\'c8\\'e1 \\f7 \\'c8\\'e1}",
       "\u010C\u00E1 \u0418\u0431 \u00C8\u00E1 \u0398\u03B1"},
      {"a group scopes the font", czech_and_russian + "\\f2 {\\f1 \\'c0}\\'c0}", "\u0410\u00C0"},
      {"\\plain returns to the default font", czech_and_russian + "\\f1 \\'c0\\plain \\'c8}", "\u0410\u010C"},
      {"\\plain without \\deff returns to the document code page",
       "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset204 Arial;}}\\f1 \\'c0\\plain\\'c0}", "\u0410\u00C0"},
      {"a font without \\fcharset keeps the document code page", czech_and_russian + "\\f3 \\'c8}", "\u00C8"},
      {"symbol charset keeps the document code page", czech_and_russian + "\\f4 \\'c8}", "\u00C8"},
      {"Shift-JIS charset keeps the document code page", czech_and_russian + "\\f5 \\'c8}", "\u00C8"},
      {"Mac charset keeps the document code page", czech_and_russian + "\\f6 \\'c8}", "\u00C8"},
      {"a font missing from the table keeps the document code page", czech_and_russian + "\\f9 \\'c8}", "\u00C8"},
      {"\\fs is no font switch", czech_and_russian + "\\f2 \\fs1 \\'c8}", "\u00C8"},
      {"font names are no text", "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman\\fcharset0 Times;}{\\f1 Courier;}}Body}",
       "Body"},
      {"an escaped brace does not close the group", czech_and_russian + "\\f2 {\\f1 \\} \\'c0}}", "} \u0410"},
  });
  // A mapped font decodes even where the document's own code page has no decoder.
  auto result = rtf_to_text("{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset238 A;}}\\f0 \\'c8}").value();
  EXPECT_EQ(result.text, "\u010C");
  // The number describes what the document declares, not whether a byte was lost: it is set here
  // although the font decoded the only high byte.
  EXPECT_EQ(result.unsupported_code_page, 932u);
  // An ANSI font never stands in for a code page without a decoder: Mac Roman bytes are dropped
  // with the warning, not read as windows-1252.
  // The character set word without "\ansicpg" names the code page the same way.
  struct Header {
    // Placed directly after \rtf1. Words are matched whole, so "\machine" does not count as
    // "\mac", and an explicit \ansicpg outranks the character set word beside it.
    const char* words;
    // Empty when the document's page can be decoded; it also decides below whether a warning is
    // expected.
    std::optional<std::uint32_t> unsupported;
    const char* text;
  };
  // 0x8E is U+017D in windows-1252, so the text alone separates the two outcomes: "caf" means the
  // byte was dropped, a fourth character means it was read as 1252 through the font's \fcharset0.
  const Header headers[] = {
      {"\\ansi\\ansicpg10000", 10000, "caf"},
      {"\\mac\\ansicpg10000", 10000, "caf"},
      {"\\mac", 10000, "caf"},
      {"\\pc", 437, "caf"},
      {"\\pca", 850, "caf"},
      {"\\ansi", std::nullopt, "caf\u017D"},
      {"", std::nullopt, "caf\u017D"},
      {"\\machine", std::nullopt, "caf\u017D"},
      {"\\mac\\ansicpg1252", std::nullopt, "caf\u017D"},
  };
  // The three checks go together: text, reported number and warning count must agree for each
  // header, so a dropped byte cannot pass without its warning.
  for (const auto& h : headers) {
    auto mac =
        (rtf_to_text(std::string("{\\rtf1") + h.words + "\\deff0{\\fonttbl{\\f0\\fcharset0 Palatino;}}\\f0 caf\\'8e}"))
            .value();
    EXPECT_EQ(mac.text, h.text) << h.words;
    EXPECT_EQ(mac.unsupported_code_page, h.unsupported) << h.words;
    EXPECT_EQ(mac.warnings.size(), h.unsupported ? 1u : 0u) << h.words;
  }
}

TEST(RtfToText, UnicodeEscapes) {
  run_table({
      {"default skip drops the fallback", doc("\\u8217?s"), "\u2019s"},
      {"uc0 keeps the next character", doc("\\uc0\\u8217 ?"), "\u2019?"},
      {"uc1 fallback as an escape", doc("\\uc1\\u8217\\'92s"), "\u2019s"},
      {"no fallback skipped before a brace", doc("{\\u8217}x"), "\u2019x"},
      {"no fallback skipped before a control word", doc("\\u8217\\b x"), "\u2019x"},
      {"one space after the number is removed", doc("\\uc0\\u65  B"), "A B"},
      {"surrogate pair as negative numbers", doc("\\u-10179?\\u-8704?"), "\U0001F600"},
      {"surrogate pair across a brace", doc("\\u-10179?{\\u-8704?}"), "\U0001F600"},
      {"unpaired high surrogate dropped", doc("a\\u-10179?b"), "ab"},
      {"unpaired low surrogate dropped", doc("a\\u-8704?b"), "ab"},
      {"low then high both dropped", doc("\\uc0 a\\u-9216\\u-10240 b"), "ab"},
      {"minus zero is U+10000", doc("\\uc0\\u-0 "), "\U00010000"},
      {"only six digits count", doc("\\uc0\\u00006500 x"), "Ax"},
      {"\\u and a minus without digit is a control word", doc("a\\u-x"), "a-x"},
      {"\\ul is a control word", doc("\\ul under\\ulnone"), "under"},
      // \ucN counts the fallback's characters: a DBCS fallback is two escapes.
      {"uc2 skips two escapes", doc("\\uc2\\u24180\\'94\\'4e!"), "\u5E74!"},
      {"uc2 skips two characters", doc("\\uc2\\u8217ab c"), "\u2019 c"},
      {"uc2 fallback cut short by a control word", doc("\\uc2\\u8217a\\b x"), "\u2019x"},
      {"uc3 fallback cut short by a brace", doc("{\\uc3\\u8217a}b"), "\u2019b"},
      {"uc2 applies to each escape", doc("\\uc2\\u8217??\\u8217??"), "\u2019\u2019"},
      {"\\u123 literal after an escaped backslash", doc("\\\\u123"), "\\u123"},
      {"escaped brace literal", doc("\\{x\\}"), "{x}"},
  });
}

// A raw line end is layout of the file, not text: after a control word it acts as the delimiter,
// elsewhere it vanishes. Paragraph, line and row words give a newline and a cell gives "|", and
// white space at both ends of the result is trimmed, which is why the last \row in the row case
// leaves no newline.
TEST(RtfToText, ParagraphsLinesCellsAndRawLineEnds) {
  // In "\\b" followed by a line end, the first two backslashes are one escaped backslash and "b"
  // is text, so no control word precedes the line end and nothing is written for it.
  run_table({
      {"par", doc("First\\par Second"), "First\nSecond"},
      {"par with space removed once", doc("First\\par  Second"), "First\n Second"},
      {"line and Cocoa backslash-newline", doc("A\\line B\\\nC\\\r\nD"), "A\nB\nC\nD"},
      {"cells", doc("A\\cell B\\cell"), "A|B|"},
      {"row", doc("A\\cell\\row B\\cell\\row"), "A|\nB|"},
      {"pard is not par", doc("A\\pard B"), "AB"},
      {"raw line break after a control word keeps it delimited", doc("\\b\nbold\\b0"), "bold"},
      {"raw line break inside text is dropped", doc("fo\no ba\r\nr"), "foo bar"},
      {"raw line break after an escaped backslash word", doc("\\\\b\nx"), "\\bx"},
      {"leading and trailing white space trimmed", doc("\\par  \\tab Text \\par\\par "), "Text"},
  });
}

// A removed destination takes everything up to its matching brace, nested groups included, and
// text on both sides joins without a gap. The destination word must match whole, as \pictxyz
// shows, while groups that merely format keep their text.
TEST(RtfToText, DestinationsAndGroups) {
  // In the row with an extra brace, the body's own "}" closes the outer group, so "b" and the
  // brace added by doc() lie after the end and are ignored.
  run_table({
      {"annotation", doc("a{\\*\\annotation note}b"), "ab"},
      {"footnote", doc("a{\\footnote note {\\i nested}}b"), "ab"},
      {"pict after a space", doc("a{ \\pict\\pngblip 89504e47}b"), "ab"},
      {"object", doc("a{\\object{\\objdata 0102}{\\result shown}}b"), "ab"},
      {"unclosed pict runs to the end", "{\\rtf1 a{\\pict 0102 b", "a"},
      {"escaped brace inside a removed group", doc("a{\\footnote \\} still note}b"), "ab"},
      {"pictxyz is not pict", doc("a{\\pictxyz c}b"), "acb"},
      {"generator is an ignorable destination", doc("a{\\*\\generator Cocoa 1;}b"), "ab"},
      {"expanded colour table", doc("{\\*\\expandedcolortbl;;}Body"), "Body"},
      {"colour table, style sheet, info", doc("{\\colortbl;\\red0;}{\\stylesheet{\\s1 Normal;}}{\\info{\\title T}}B"),
       "B"},
      {"headers and footers", doc("{\\header H}{\\footerr F}Body"), "Body"},
      {"nested plain groups", doc("{a{b{c}}d}"), "abcd"},
      {"extra closing brace ends the document", doc("a}b"), "a"},
      {"missing closing brace accepted", "{\\rtf1\\ansi Text{\\b bold", "Textbold"},
  });
}

// The choices the RTF format leaves to a reader. Fixed here for good: documents already hashed
// depend on every line.
TEST(RtfToText, FixedChoicesOfTheReader) {
  // \bin counts bytes of the input as written. In the row of seven, \'41 is four bytes, the line
  // end two and "z" one, so text resumes at "b". With a count of 1 before U+00E9, which takes two
  // bytes in UTF-8, the whole character is skipped. The explicit length 14 in the NUL row is
  // needed because a string built from the literal alone would stop at its first NUL.
  run_table({
      {"\\tab is a tab character", doc("a\\tab b"), "a\tb"},
      {"raw tab is kept", doc("a\tb"), "a\tb"},
      {"\\emdash \\endash", doc("a\\emdash b\\endash c"), "a\u2014b\u2013c"},
      {"quotes", doc("\\lquote a\\rquote \\ldblquote b\\rdblquote"), "\u2018a\u2019\u201Cb\u201D"},
      {"bullet", doc("\\bullet x"), "\u2022x"},
      {"spaces", doc("a\\emspace b\\enspace c\\qmspace d"), "a\u2003b\u2002c\u2005d"},
      {"marks and joiners", doc("a\\zwj b\\zwnj c\\ltrmark d\\rtlmark e\\zwbo f\\zwnbo g"),
       "a\u200Db\u200Cc\u200Ed\u200Fe\u200Bf\u2060g"},
      {"\\~ is a non-breaking space", doc("a\\~b"), "a\u00A0b"},
      {"\\- optional hyphen yields nothing", doc("hy\\-phen"), "hyphen"},
      {"\\_ is a non-breaking hyphen", doc("a\\_b"), "a\u2011b"},
      {"other control symbols yield nothing", doc("a\\|b\\:c"), "abc"},
      {"a backslash before a non-ASCII character is dropped", doc("a\\\u00E9b"), "a\u00E9b"},
      {"hidden text is dropped", doc("a{\\v hidden}b\\v c\\v0 d"), "abd"},
      {"\\plain ends hidden text", doc("\\v x\\plain y"), "y"},
      {"field result kept, instruction dropped", doc("{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}"),
       "link"},
      {"unstarred field instruction dropped", doc("{\\field{\\fldinst PAGE}{\\fldrslt 3}}"), "3"},
      {"every \\* destination dropped, known or not", doc("a{\\*\\bkmkstart m}{\\*\\unknownword text}b"), "ab"},
      {"unknown unstarred word yields nothing, its text stays", doc("{\\madeupword kept}"), "kept"},
      {"\\bin data skipped by count, braces in it included", doc("a{\\bin2 }x}b"), "ab"},
      {"\\bin count past the end", doc("a\\bin99 xyz"), "a"},
      {"\\bin never splits a character", doc("a\\bin1 \u00E9b"), "ab"},
      {"\\bin counts the bytes as written, escapes and line ends in them", doc("a\\bin7 \\'41\r\nzb"), "ab"},
      {"\\bin payload inside a dropped group", doc("a{\\pict\\bin2 }}x}b"), "ab"},
      {"\\bin with a negative count has no payload and its digits are no text", doc("a\\bin-5 b"), "ab"},
      {"\\bin with a lone minus: the minus is text", doc("a\\bin-b"), "a-b"},
      {"a NUL in the text is dropped, raw or escaped", doc(std::string("a\0b\\'00c\\u0 ?d", 14)), "abcd"},
      {"page, section and column breaks are line ends", doc("a\\page b\\sect c\\column d"), "a\nb\nc\nd"},
      {"soft breaks yield nothing", doc("a\\softline b"), "ab"},
      {"nested cells and rows", doc("a\\nestcell b\\nestcell\\nestrow c"), "a|b|\nc"},
      {"nested-table properties are a \\* destination", doc("a{\\*\\nesttableprops\\trowd x\\nestrow}b"), "ab"},
      {"list text kept", doc("x{\\listtext\t\\uc0\\u8226 \t}Item"), "x\t\u2022\tItem"},
      {"old-style list numbering definition dropped", doc("{\\pn\\pnlvlblt{\\pntxtb x}}{\\pntext 1.}A"), "1.A"},
      {"Cocoa attachment: file name and its mark dropped",
       doc("{{\\NeXTGraphic pic.png \\width20 \\height20\n}\\'ac}After"), "After"},
      {"a \u00AC elsewhere is text", doc("a\\'acb"), "a\u00ACb"},
      {"annotation author and date", doc("{\\*\\atnid JD}{\\*\\atnauthor J}{\\*\\atndate 1}x"), "x"},
      {"bookmarks, index and contents entries", doc("{\\bkmkstart b}{\\xe idx}{\\tc toc}x"), "x"},
  });
}

// Blank input is an empty document and succeeds; other input must begin with {\rtf or it is an
// error. The messages are compared in full, prefix included.
TEST(RtfToText, BlankInputAndReaderErrors) {
  // The last entry shows that the ideographic space and the no-break space count as blank too, not
  // only the ASCII ones.
  for (const char* blank : {"", "   ", "\r\n\t ", "\u3000\u00A0"}) {
    auto result = rtf_to_text(blank);
    ASSERT_TRUE(result.ok()) << blank;
    EXPECT_EQ(result.value().text, "");
    EXPECT_TRUE(result.value().warnings.empty());
  }
  struct ErrorCase {
    const char* name;
    std::string rtf;
    std::string message;
  };
  // The deep row opens 600 groups inside the outer one, well past the limit of 512, and closes
  // them all, so depth is the only thing wrong with it.
  const ErrorCase errors[] = {
      {"not RTF", "plain text", "RTF parse error: the document does not begin with {\\rtf"},
      {"junk before the header", "/{\\rtf1 x}", "RTF parse error: the document does not begin with {\\rtf"},
      {"nesting too deep", "{\\rtf1 " + std::string(600, '{') + "x" + std::string(600, '}') + "}",
       "RTF parse error: groups are nested deeper than 512 levels"},
  };
  for (const auto& e : errors) {
    auto result = rtf_to_text(e.rtf);
    ASSERT_TRUE(!result.ok()) << e.name;
    EXPECT_EQ(result.error(), e.message) << e.name;
  }
  // Just inside the bound reads normally; a byte-order mark before the header is accepted.
  EXPECT_EQ(text_of("{\\rtf1 " + std::string(510, '{') + "x" + std::string(510, '}') + "}"), "x");
  // EF BB BF is the mark in UTF-8. It is the exception to the rule above that even a single "/"
  // before the header makes the document unreadable.
  EXPECT_EQ(text_of("\xEF\xBB\xBF{\\rtf1 x}"), "x");
}

// Checks the RTF written for the reader, not the final text. The inputs are fragments without
// {\rtf1, because the rewrite does not ask for a header.
TEST(RtfToText, PrepassRewrite) {
  struct Rewrite {
    const char* name;
    std::string in;
    std::string out;
  };
  // \par, \row and \line all become a backslash and a line end, and \cell becomes "|". Decoded
  // backslashes and braces are written escaped again, so the reader sees text and not syntax. For
  // a line end, the run of backslashes before the letters decides: of three, two are an escaped
  // backslash and the third starts \b, so a space is written; of two, none starts a word and
  // nothing is.
  const Rewrite cases[] = {
      {"line end after a control word becomes a space", "\\b\nbold", "\\b bold"},
      {"after a parameter with digits and hyphens", "\\li-12\r\nx", "\\li-12 x"},
      {"not after an escaped backslash", "\\\\b\nx", "\\\\bx"},
      {"after an odd run of backslashes", "\\\\\\b\nx", "\\\\\\b x"},
      {"a second line end adds nothing", "\\b\n\nx", "\\b x"},
      {"dropped inside text", "fo\r\no", "foo"},
      {"par, row and line", "a\\par b\\row c\\line d", "a\\\nb\\\nc\\\nd"},
      {"cell", "a\\cell b", "a|b"},
      {"uc word removed with its space", "\\uc0 x", "x"},
      {"uc without digits stays", "\\ucx", "\\ucx"},
      {"escapes written escaped", "\\'5c\\'7b", "\\\\\\{"},
      {"generator group left to the reader", "{\\*\\generator x;}", "{\\*\\generator x;}"},
      {"removed group", "a{\\*  \\annotation x{y}}b", "ab"},
      {"a lone trailing backslash", "a\\", "a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_rtf_for_reader(c.in).rewritten, c.out) << c.name;
}

// Where the pre-pass removes or replaces something right after a control word, what it writes
// next must not run into the word: the reader would take a letter, a digit after the letters or
// the parameter, or a hyphen and digit after the letters as part of the word, and a space as its
// delimiter, and the text would be lost. Where nothing would run in, the rewrite is unchanged.
TEST(RtfToText, WhatFollowsARemovedOrReplacedPieceStaysApartFromTheWordBefore) {
  // Holds both sides of a case, because the text alone would not show a space that was added
  // without need.
  struct Join {
    const char* name;
    std::string body;  // inside "{\rtf1 " and "}"
    std::string text;
    std::string rewritten;  // of the body
  };
  // Example: written without care, "\b\'2d5" would become "\b-5", which is \b with the parameter
  // -5 and no text; "\b -5" keeps it. A decoded space needs a second one before it, as the reader
  // eats the first as delimiter. After a parameter a letter cannot join the word, so "\f1\'41"
  // stays "\f1A", but a digit can, so "\f1\'31" gets its space.
  const Join cases[] = {
      // Text that ran into the word before.
      {"decoded letter after letters", "\\b\\'41 x", "A x", "\\b A x"},
      {"letters after a removed group", "\\b{\\pict x}old", "old", "\\b old"},
      {"letter after a removed \\uc word", "\\b\\uc0 x", "x", "\\b x"},
      {"decoded digit after a parameter", "\\f1\\'31x", "1x", "\\f1 1x"},
      {"decoded digit after letters", "\\b\\'33x", "3x", "\\b 3x"},
      {"\\u character after letters", "\\b\\u65 ?y", "Ay", "\\b Ay"},
      {"decoded hyphen before a digit", "\\b\\'2d5", "-5", "\\b -5"},
      {"decoded hyphen before a decoded digit", "\\b\\'2d\\'35", "-5", "\\b -5"},
      {"decoded digit after a hyphen", "\\b-\\'35", "-5", "\\b -5"},
      {"digit after a hyphen and a removed group", "\\b-{\\pict x}5", "-5", "\\b -5"},
      {"hyphen and digit after a removed group", "\\b{\\pict x}-5", "-5", "\\b -5"},
      {"decoded space after letters", "a\\b\\'20x", "a x", "a\\b  x"},
      {"space after a removed group", "a\\b{\\pict x} old", "a old", "a\\b  old"},
      {"decoded space after a parameter", "a\\f1\\'20x", "a x", "a\\f1  x"},
      {"letter after a dropped byte", "\\b\\'81x", "x", "\\b x"},
      {"letter after a \\bin payload", "\\b\\bin2 zzx", "x", "\\b x"},
      {"a symbol word keeps its character", "a\\tab\\'41", "a\tA", "a\\tab A"},
      // Nothing would run in: written as before.
      {"character beyond ASCII straight after the word", "\\f1\\'e9t", "\u00E9t", "\\f1\u00E9t"},
      {"letter after a parameter", "\\f1\\'41", "A", "\\f1A"},
      {"hyphen before a letter", "\\b\\'2dx", "-x", "\\b-x"},
      {"hyphen after a parameter", "\\f1-\\'35", "-5", "\\f1-5"},
      {"escaped backslash", "\\b\\'5cx", "\\x", "\\b\\\\x"},
      {"brace after a removed group", "\\b{\\pict x}{\\i y}", "y", "\\b{\\i y}"},
      {"word already delimited", "\\b \\'41", "A", "\\b A"},
      {"a control word in the input stays one", "a\\bold", "a", "a\\bold"},
      {"parameter in the input stays one", "\\b-5x", "x", "\\b-5x"},
      {"raw line end after a removed group", "\\b{\\pict x}\nx", "x", "\\b x"},
      {"raw line end after a hyphen", "\\b-\n5", "- 5", "\\b- 5"},
      {"hyphen at the end", "x\\b\\'2d", "x-", "x\\b-"},
      {"escaped backslash before the letters", "\\\\b{\\pict x}y", "\\by", "\\\\by"},
  };
  for (const auto& c : cases) {
    // The space after \rtf1 delimits that word, so what a case shows concerns the words in its own
    // body.
    const std::string rtf = "{\\rtf1 " + c.body + "}";
    EXPECT_EQ(text_of(rtf), c.text) << c.name << "\n  input: " << rtf;
    EXPECT_EQ(rewrite_rtf_for_reader(rtf).rewritten, "{\\rtf1 " + c.rewritten + "}") << c.name;
  }
}

// The function appends to what is already there. Backslash and both braces get a backslash in
// front because they are RTF syntax; other characters go out as UTF-8, here one, two and four
// bytes long.
TEST(RtfToText, PushLiteralChar) {
  std::string out;
  for (char32_t c : {U'a', U'\\', U'{', U'}', U'\u00E9', U'\U0001F600'}) push_rtf_literal_char(out, c);
  EXPECT_EQ(out, "a\\\\\\{\\}\u00E9\U0001F600");
}

// Several rules at work in one document: the font table, colour table and starred group give no
// text, and the raw line ends between header words vanish.
TEST(RtfToText, CocoaDocumentAsScrivenerWritesIt) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\froman"
      "\\fcharset0 Palatino-Roman;}\n{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n"
      "\\pard\\tx360\\fi360\\sl264\\slmult1\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 "
      "\\'c9t\\'e9, dit-elle \\uc0\\u8212  \\'ab\\'a0Non\\'a0!\\'a0\\'bb\\\n\\\nFin.}";
  EXPECT_EQ(text_of(rtf), "\u00C9t\u00E9, dit-elle \u2014 \u00AB\u00A0Non\u00A0!\u00A0\u00BB\n\nFin.");
}

// This markup is made of escaped characters, so to RTF it is ordinary text and has to be
// recognised by its wording. Annotations lose their content, while style tags and preserved
// formatting lose only the markers around theirs.
TEST(RtfToText, ScrivenerMarkupIsNotManuscriptText) {
  // An inline annotation as Scrivener writes it: its markup as escaped literal characters.
  const std::string note =
      "\\{\\\\Scrv_annot \\\\color=\\{\\\\R=0.54323\\\\G=0.0\\\\B=0.02382\\} "
      "\\\\text=a note to myself\\\\end_Scrv_annot\\}";
  // A marker is removed only when it is whole: a style tag needs its "$", at least one digit and
  // the closing ">", and a block needs its end marker. Otherwise the characters stay as text, so
  // an unfinished annotation does not swallow what follows.
  run_table({
      {"an annotation is dropped whole", doc("She left." + note + " Then rain."), "She left. Then rain."},
      {"two annotations", doc("a" + note + "b" + note + "c"), "abc"},
      {"an annotation without its end stays", doc("a\\{\\\\Scrv_annot b"), "a{\\Scrv_annot b"},
      {"style tags removed, their text kept", doc("<$Scr_Ps::0>Chapter One<!$Scr_Ps::0>\\par Text"),
       "Chapter One\nText"},
      {"any number of digits", doc("<$Scr_Ps::12>x<!$Scr_Ps::12>"), "x"},
      {"look-alikes are text", doc("<$Scr_Ps::>a <$Scr_Ps::1 b <Scr_Ps::1>"), "<$Scr_Ps::>a <$Scr_Ps::1 b <Scr_Ps::1>"},
      {"character style tags removed, their text kept", doc("a <$Scr_Cs::0>word<!$Scr_Cs::0> b <$Scr_Cs::17>c"),
       "a word b c"},
      {"preserved formatting: its markers dropped, the passage kept",
       doc("A \\{\\\\Scrv_ps=quoted {\\i passage}\\\\end_Scrv_ps\\} ends."), "A quoted passage ends."},
      {"preserved formatting without its end stays", doc("a\\{\\\\Scrv_ps=b"), "a{\\Scrv_ps=b"},
  });
}

// A save cut short still converts (the rules above), but the text is marked as not the whole
// document, so that the sync never takes it for the chapter.
TEST(RtfToText, OnlyADocumentThatClosesItsOuterGroupIsComplete) {
  // Each of these converts without an error, so success alone does not tell a caller that the
  // document is whole; the flag has to be read as well. Empty and blank input count as incomplete
  // because they never open an outer group, let alone close it.
  const struct {
    const char* name;
    std::string rtf;
    bool complete;
  } cases[] = {
      {"closed", doc("Text"), true},
      {"an extra closing brace ends the document", doc("a}b"), true},
      {"cut inside a nested group", "{\\rtf1\\ansi Text{\\b bold", false},
      {"cut after the last nested group", "{\\rtf1\\ansi Text{\\b bold}", false},
      {"a brace inside binary data does not close it", "{\\rtf1 a\\bin1 }", false},
      {"an escaped brace does not close it", "{\\rtf1 a\\}", false},
      {"empty", "", false},
      {"white space only", " \n", false},
  };
  for (const auto& c : cases) {
    auto result = rtf_to_text(c.rtf);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(result.value().complete, c.complete) << c.name;
  }
  // The flag belongs to each document, not to the converter that read the one before.
  RtfConverter converter;
  // The complete document must go first: a flag left over from it would then show as true on the
  // cut one.
  ASSERT_TRUE(rtf_to_text(doc("one"), converter).value().complete);
  EXPECT_FALSE(rtf_to_text("{\\rtf1 cut", converter).value().complete);
}

// Real documents of other writers. A file that is not UTF-8 never reaches the converter (the
// guarded read refuses it); it is converted from a lossy copy here only to show it cannot crash.
TEST(RtfToText, CorpusDocuments) {
  const fs::path folder = qc::testing::corpus_path("rtf");
  QC_SKIP_WITHOUT_CORPUS(folder);
  // The file name is relative to the corpus's rtf folder. The fragment may stand anywhere in the
  // text, so a row pins a telling piece of a document and not all of it.
  struct Expect {
    const char* file;
    const char* contains;  // nullptr: an error is expected
    // Empty braces in a row mean no code page is reported. The 0 in one row is a real value, a
    // document that declares code page 0.
    std::optional<std::uint32_t> unsupported;
  };
  // Where a code page is reported, the expected fragment is plain ASCII, since high bytes of such
  // a page are dropped and only the rest can be relied on.
  const Expect expects[] = {
      {"tika__testRTFWindowsCodepage1250.rtf",
       "za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144\n"
       "ZA\u017B\u00D3\u0141\u0106 G\u0118\u015AL\u0104 JA\u0179\u0143",
       {}},
      {"striprtf__ansicpg1250.rtf", "Prosz\u0119 o zapoznanie si\u0119 z poni\u017Csz\u0105 klauzul\u0105", {}},
      {"tika__testRTFWithCurlyBraces.rtf", "{ some text inside curly brackets }", {}},
      {"tika__testRTFUnicodeGothic.rtf", "\U00010332\U0001033F\U00010344\U00010339\U00010343\U0001033A", {}},
      {"tika__testRTFInvalidUnicode.rtf", "Unpaired hi  here Unpaired lo  here Mismatched pair  here", {}},
      {"tika__testRTFListLibreOffice.rtf", " 1.\tone\n 2.\ttwo", {}},
      {"striprtf__line_break_textedit_mac.rtf", "A\nB\nC", {}},
      {"striprtf__issue_20.rtf", "Test", 0},
      {"striprtf__issue_28.rtf", "201-003-00155 (Multiple)", 936},
      {"tika__testRTFTIKA_1713.rtf", "For discussion", 65001},
      {"rtfpipe__os_x_text_edit_faces_mixed.rtf", "bold&underlined&italics", 10000},
      {"rtfpipe__Issue34.rtf", "\u0423 \u0425 \u0412 \u0410 \u041B \u0410", {}},
      {"rtfpipe__RtfParserTest_fail_3.rtf", "Hello world in {RTF}\u2026", {}},
      {"tika__testRTFWordPadCzechCharacters.rtf", "\u010Cl\u00E1nek t\u00FDdne\n\u010C\u00E1st svitku", {}},
      {"tika__testFontAfterBufferedText.rtf",
       "\u0423\u0432\u0430\u0436\u0430\u0435\u043C\u044B\u0439 "
       "\u043A\u043B\u0438\u0435\u043D\u0442!",
       {}},
      // \uc2 before a two-byte fallback: no junk character after the escape.
      {"tika__testRTFUnicodeUCNControlWordCharacterDoubling.rtf", "\u5E74 abc", {}},
      // Its picture's \bin payload holds a brace; counted as written, the tabs after it still lie in
      // the dropped object group, so the document has no text (and no error).
      {"tika__testBinControlWord.rtf", "", {}},
      {"rtfpipe__RtfParserTest_fail_0.rtf", nullptr, {}},
      {"rtfpipe__RtfParserTest_fail_4.rtf", "", {}},
  };
  for (const auto& e : expects) {
    // Binary mode keeps line ends and bytes as they are on disk; \bin counts depend on that.
    std::ifstream in(folder / e.file, std::ios::binary);
    ASSERT_TRUE(in) << e.file;
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto result = rtf_to_text(bytes.str());
    // An expected error ends the row here, because there is no value to look at in the checks
    // below.
    if (!e.contains) {
      EXPECT_TRUE(!result.ok()) << e.file;
      continue;
    }
    ASSERT_TRUE(result.ok()) << e.file << ": " << result.error();
    const auto& text = result.value();
    EXPECT_NE(text.text.find(e.contains), std::string::npos) << e.file << "\n" << text.text;
    EXPECT_EQ(text.unsupported_code_page, e.unsupported) << e.file;
    // Only the parser suites' deliberately broken inputs (and the one whose \bin payload holds
    // a brace) leave their outer group open; a writer's documents close it.
    const std::string file = e.file;
    // A file added to the table whose outer group stays open has to be named here too, or its
    // completeness check fails.
    const bool cut = file == "rtfpipe__RtfParserTest_fail_3.rtf" || file == "rtfpipe__RtfParserTest_fail_4.rtf" ||
                     file == "tika__testBinControlWord.rtf";
    EXPECT_EQ(text.complete, !cut) << e.file;
  }
  // Goes through the folder itself, so files missing from the table are covered as well. Success
  // and error are both accepted; what is required is that any text produced is valid UTF-8.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto result = rtf_to_text(utf8_lossy(bytes.str()));
    if (auto* text = result.ok() ? &result.value() : nullptr) {
      EXPECT_TRUE(utf8_valid(text->text)) << entry.path();
    }
  }
}

// The early TextEdit document declares "\mac" and "\ansicpg10000". Without the second, the first
// still names Mac Roman: byte 0x8E (Mac Roman "é", windows-1252 "Ž") is dropped with the
// warning, and the rest of the text is what the whole header gives.
TEST(RtfToText, CorpusMacDocumentWithoutItsCodePageNumber) {
  // Builds two documents from one file that differ only in the \ansicpg word, then requires the
  // same outcome from both.
  const fs::path file = qc::testing::corpus_path("rtf") / "rtfpipe__os_x_text_edit_faces_mixed.rtf";
  QC_SKIP_WITHOUT_CORPUS(file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string original = bytes.str();
  // The last brace closes the outer group, so inserting before it keeps the added paragraph inside
  // the document; text after it would be ignored.
  const std::string::size_type last = original.rfind('}');
  ASSERT_NE(last, std::string::npos);
  // Added before the copy is made, so both versions hold it. Its one high byte is the probe for
  // how the code page was chosen.
  original.insert(last, "\\par caf\\'8e");
  std::string bare = original;
  const auto number = bare.find("\\ansicpg10000");
  ASSERT_NE(number, std::string::npos);
  // 13 is the length of "\ansicpg10000": the backslash, seven letters and five digits. It has to
  // change together with the string searched for above.
  bare.erase(number, 13);
  const auto with_number = rtf_to_text(original).value();
  const auto without = rtf_to_text(bare).value();
  EXPECT_EQ(without.unsupported_code_page, 10000u);
  EXPECT_EQ(without.text, with_number.text);
  // Equal texts would also result if both versions misread the byte in the same way. Ending in
  // "caf" after the line break shows that it was dropped.
  EXPECT_TRUE(without.text.ends_with("\ncaf")) << without.text;
}

}  // namespace
}  // namespace qc::readers
