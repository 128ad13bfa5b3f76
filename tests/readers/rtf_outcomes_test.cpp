// The outcomes of the RTF conversion pinned: the text, warnings and errors of every document
// below, and the rewrite and the reader on their own, folded into digests. The digests were made
// by the two-pass conversion (a full rewrite into one buffer, then the reader over it) that the
// one-pass conversion replaced, and it gives the same bytes: a changed digest is a changed
// outcome, and every writer's every document would upload again.
//
// The generated-input digests alone were made again when the rewrite stopped running text into
// the control word before it (a space now keeps "\b" apart from a decoded "A", from the text after
// a removed group or \uc word, and so on). About one generated input in thirteen has such a
// place, so every block changed; in each changed input the rewrite differs from the two-pass one
// only by those delimiting spaces (and a raw line end's space that no longer follows a word),
// and the two-pass text had lost the character that ran in. The dense, large and corpus digests
// are still the two-pass ones: none of them has such a place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/utf8.h"
#include "kit/corpus.h"
#include "readers/rtf.h"
#include "readers/rtf_generated_inputs.h"
#include "readers/rtf_reader.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

// One outcome; the same through a converter that has read other documents before.
std::string outcome(RtfConverter& converter, std::string_view input) {
  const std::string alone = rtf_inputs::outcome(
      input, [](std::string_view s) { return rtf_to_text(s); }, rewrite_rtf_for_reader, read_rtf_plain_text);
  const std::string reused = rtf_inputs::outcome(
      input, [&converter](std::string_view s) { return rtf_to_text(s, converter); }, rewrite_rtf_for_reader,
      read_rtf_plain_text);
  EXPECT_EQ(reused, alone) << "a reused converter changed the outcome of\n  " << input;
  return alone;
}

TEST(RtfOutcomes, GeneratedInputs) {
  constexpr std::uint64_t kBlocks[] = {
      0x9CD48FB6AEE1BB2Bull, 0x19AB9C1438085379ull, 0xB02CEBF5FC4BC08Cull, 0x6FE13230C57FBD0Full, 0x39D85F7E7B9EDD5Bull,
      0x428CAA07B2180D2Eull, 0x8E9EC399C30E5ECFull, 0xAAC7EB3B93CA52F0ull, 0xC2E7CD7165481EFDull, 0x714F0FA05184C227ull,
      0x68C7DC09032DD59Cull, 0x79B347D0FD7E4921ull, 0x391E11EF262F75EDull, 0xCF97718EA9148F1Cull, 0xAA663DBA3439EF95ull,
      0x057E891CE0976697ull, 0x3180DB13FA5C2A24ull, 0x5E947B36CD83D517ull, 0x50933BC5CAD56AFEull, 0x10DD72650719A13Dull,
  };
  std::mt19937 rng(20261216);
  RtfConverter converter;
  for (std::size_t block = 0; block < std::size(kBlocks); ++block) {
    std::uint64_t digest = rtf_inputs::kDigestStart;
    for (int k = 0; k < 2000; ++k) rtf_inputs::fold(digest, outcome(converter, rtf_inputs::generated(rng)));
    EXPECT_EQ(digest, kBlocks[block]) << "generated inputs " << block * 2000 << " to " << block * 2000 + 1999;
  }
}

TEST(RtfOutcomes, EveryPrefixOfDenseInputs) {
  constexpr std::uint64_t kInputs[] = {
      0xEA1F73E73298C549ull,
      0x623FBCCD73A23402ull,
  };
  const auto inputs = rtf_inputs::dense();
  ASSERT_EQ(inputs.size(), std::size(kInputs));
  RtfConverter converter;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::uint64_t digest = rtf_inputs::kDigestStart;
    for (std::size_t n = 0; n <= inputs[i].size(); ++n)
      rtf_inputs::fold(digest, outcome(converter, inputs[i].substr(0, n)));
    EXPECT_EQ(digest, kInputs[i]) << "prefixes of dense input " << i;
  }
}

// Where buffers grow and are reused: a long document, then a short one and a cut long one
// through the same converter.
TEST(RtfOutcomes, LargeDocumentsThroughOneConverter) {
  const std::string big = rtf_inputs::large();
  RtfConverter converter;
  std::uint64_t digest = rtf_inputs::kDigestStart;
  rtf_inputs::fold(digest, outcome(converter, big));
  rtf_inputs::fold(digest, outcome(converter, "{\\rtf1 small}"));
  rtf_inputs::fold(digest, outcome(converter, big.substr(0, big.size() / 3)));
  EXPECT_EQ(digest, 0x35603E8BB5D3DF64ull);
}

// Each document as read from disk and as a lossy UTF-8 copy.
TEST(RtfOutcomes, CorpusDocuments) {
  const fs::path folder = qc::testing::corpus_path();
  QC_SKIP_WITHOUT_CORPUS(folder);
  struct Pinned {
    const char* file;
    std::uint64_t digest;
  };
  constexpr Pinned kFiles[] = {
      {"rtf/rtfpipe__Issue34.rtf", 0xA85016A33CE262BDull},
      {"rtf/rtfpipe__RtfParserTest_fail_0.rtf", 0x65ED145DE895A56Dull},
      {"rtf/rtfpipe__RtfParserTest_fail_3.rtf", 0xC2A3866A34F4F633ull},
      {"rtf/rtfpipe__RtfParserTest_fail_4.rtf", 0x06200026E09C15A9ull},
      {"rtf/rtfpipe__os_x_text_edit_faces_mixed.rtf", 0x7208D876393FAD71ull},
      {"rtf/striprtf__ansicpg1250.rtf", 0x25049F9CD2C4ED69ull},
      {"rtf/striprtf__issue_20.rtf", 0x3BF6D638418D9D05ull},
      {"rtf/striprtf__issue_28.rtf", 0xCBC8C3CD1B8646D1ull},
      {"rtf/striprtf__line_break_textedit_mac.rtf", 0x4EC3D932B9978017ull},
      {"rtf/tika__testBinControlWord.rtf", 0x5E39FE97BDCA152Cull},
      {"rtf/tika__testFontAfterBufferedText.rtf", 0xF0B104D91CCAA02Dull},
      {"rtf/tika__testRTFInvalidUnicode.rtf", 0x816C998C964F383Bull},
      {"rtf/tika__testRTFListLibreOffice.rtf", 0xA39A47E8745D3FE5ull},
      {"rtf/tika__testRTFTIKA_1713.rtf", 0x65456EB8A70D5DB5ull},
      {"rtf/tika__testRTFUnicodeGothic.rtf", 0x038652E0746BBD17ull},
      {"rtf/tika__testRTFUnicodeUCNControlWordCharacterDoubling.rtf", 0x190DEB0FBB409A6Dull},
      {"rtf/tika__testRTFWindowsCodepage1250.rtf", 0x16FA41D3732A40E5ull},
      {"rtf/tika__testRTFWithCurlyBraces.rtf", 0xC89AC431DF0FFE77ull},
      {"rtf/tika__testRTFWord2010CzechCharacters.rtf", 0xAA72793779ED2AC9ull},
      {"rtf/tika__testRTFWordPadCzechCharacters.rtf", 0x7F0A3382BCE8508Dull},
      {"scriv/marion.scriv/Files/Data/0F81282D-A49B-43E4-8EDB-31E192CBF90A/content.rtf", 0x113776E8E3C05ECFull},
      {"scriv/marion.scriv/Files/Data/76E56CA6-F25A-41E6-A513-44309432382F/content.rtf", 0x8CD1F5602E86AC25ull},
      {"scriv/marion.scriv/Files/Data/8A0B3C46-465A-452B-992E-FF90FC4267F9/content.rtf", 0xF7B0199528D3A62Full},
  };
  RtfConverter converter;
  for (const auto& pinned : kFiles) {
    std::ifstream in(folder / pinned.file, std::ios::binary);
    ASSERT_TRUE(in) << pinned.file;
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::uint64_t digest = rtf_inputs::kDigestStart;
    rtf_inputs::fold(digest, outcome(converter, bytes.str()));
    rtf_inputs::fold(digest, outcome(converter, utf8_lossy(bytes.str())));
    EXPECT_EQ(digest, pinned.digest) << pinned.file;
  }
}

}  // namespace
}  // namespace qc::readers
