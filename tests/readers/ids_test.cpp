/*
 * Checks the hashes, text helpers and id rules from which source ids are made. The hash functions
 * are held against fixed vectors first, since later expectations call sha256_hex themselves. The
 * remaining tests cover how a project's identity is read from its XML, how that identity or a hash
 * becomes a source id, when two binder ids count as the same, and how Unicode case and white space
 * are treated.
 */
#include "readers/ids.h"

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/unicode_text.h"
#include "readers/siphash.h"

namespace qc::readers {
namespace {

// Appending byte by byte keeps the leading zero byte, which a C string literal would treat as its
// end.
std::string bytes_0_to(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
  return s;
}

// The key bytes 00 to 0f read as two little-endian 64-bit words.
constexpr std::uint64_t kKey0 = 0x0706050403020100ULL, kKey1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, PublishedVectors) {
  // SipHash-2-4 of the reference implementation: key 00..0f, messages 00..(n-1).
  struct Case {
    // The lengths sit around the 8-byte block size: 7 bytes just fit beside the length byte in the
    // final block, 8 fill a block and leave a final one without message bytes.
    std::size_t length;
    std::uint64_t expected;
  } sip24[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
               {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL},
               {63, 0x958a324ceb064572ULL}};
  for (const auto& c : sip24) EXPECT_EQ(siphash24(kKey0, kKey1, bytes_0_to(c.length)), c.expected) << c.length;
  // SipHash-1-3 of the reference implementation with both keys 0.
  Case sip13[] = {{0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
                  {3, 0x4d4c9a4a8ef6e0adULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
                  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL}, {19, 0x091f4a3329f87d19ULL}};
  for (const auto& c : sip13) EXPECT_EQ(siphash13(0, 0, bytes_0_to(c.length)), c.expected) << c.length;
}

TEST(Fnv1a, PublishedVectors) {
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a_hex("foobar"), "85944171f73967e8");
}

TEST(ProjectIdentity, FromIdentifierOrBinderUuids) {
  struct Case {
    const char* name;
    std::string text;
    // An Identifier in the start tag wins. Otherwise the binder's UUIDs are trimmed, emptied of
    // blanks and duplicates, sorted, joined by newlines and hashed: " B ", "A", "B" and "" become
    // "A\nB". With neither, there is no identity.
    std::optional<std::string> identity;
  } cases[] = {
      {"identifier after a space", "<ScrivenerProject Version=\"2.0\" Identifier=\"3F2A\">", "scrivx-id:3F2A"},
      {"identifier after a tab, value trimmed", "<ScrivenerProject\tIdentifier=\" 3F2A \">", "scrivx-id:3F2A"},
      {"ProjectIdentifier passed over, later Identifier taken",
       "<ScrivenerProject ProjectIdentifier=\"X\" Identifier=\"Y\">", "scrivx-id:Y"},
      {"ProjectIdentifier alone", "<ScrivenerProject ProjectIdentifier=\"X\">", std::nullopt},
      {"single quotes", "<ScrivenerProject Identifier='X'>", std::nullopt},
      {"identifier outside the start tag", "<ScrivenerProject><x Identifier=\"X\"/>", std::nullopt},
      {"no closing quote in the tag", "<ScrivenerProject Identifier=\"X>\"", std::nullopt},
      {"blank identifier falls back to the binder", "<ScrivenerProject Identifier=\"  \"><UUID>A</UUID>",
       "scrivx-binder:" + sha256_hex("A")},
      {"uuids sorted, trimmed, distinct, empty ones left out",
       "<UUID> B </UUID><UUID>A</UUID><UUID>B</UUID><UUID></UUID>", "scrivx-binder:" + sha256_hex("A\nB")},
      {"uuid tags with attributes are not seen", "<UUID id=\"1\">A</UUID>", std::nullopt},
      {"unclosed uuid stops the search", "<UUID>A</UUID><UUID>B", "scrivx-binder:" + sha256_hex("A")},
      {"nothing", "<x/>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_scrivener_project_identity(c.text), c.identity) << c.name;
  // sha256sum of the three bytes A, LF, B.
  EXPECT_EQ(sha256_hex("A\nB"), "23519a43c66b4c342f25b32e09797ec5f3fc0be388cd8243fb3449afbdce4013");
}

TEST(SourceIds, Forms) {
  EXPECT_EQ(make_source_id("scrivener", std::nullopt, "abc", std::nullopt), "src-ef09e0f4895a251d");
  // The account scope is a prefix and not part of the hash: the "src-" part equals the unscoped
  // one above.
  EXPECT_EQ(make_source_id("scrivener", std::nullopt, "abc", "0123456789abcdef"),
            "acct:0123456789abcdef:src-ef09e0f4895a251d");
  EXPECT_EQ(make_source_id("scrivener", "  ", "abc", std::nullopt), "src-ef09e0f4895a251d");
  // A given identity replaces the hash, and the third argument no longer shows in the id.
  EXPECT_EQ(make_source_id("scrivener", "scrivx-id:ABC", "abc", std::nullopt), "scrivener:scrivx-id:ABC");
  EXPECT_EQ(make_source_id("final_draft", " e3b0 ", "x", "s"), "acct:s:final_draft:e3b0");
  EXPECT_EQ(scope_source_id(std::nullopt, "id"), "id");
  EXPECT_EQ(join_id_parts("src-1", "fdx-preamble"), "src-1:fdx-preamble");
}

TEST(SourceIds, BinderIdCheckAndCaseComparison) {
  const std::string digest(64, 'a');
  // A bare digest passes without a second id, whereas a "scrivx-id:" value needs a matching one,
  // and a blank counts as missing.
  EXPECT_TRUE(is_same_scrivener_binder_id(digest, std::nullopt));
  EXPECT_TRUE(is_same_scrivener_binder_id(std::nullopt, "scrivx-id:ABC"));
  EXPECT_FALSE(is_same_scrivener_binder_id("scrivx-id:ABC", std::nullopt));
  EXPECT_FALSE(is_same_scrivener_binder_id("scrivx-id:ABC", "  "));
  EXPECT_FALSE(is_same_scrivener_binder_id("scrivx-binder:1", "scrivx-binder:2"));
  EXPECT_TRUE(is_same_scrivener_binder_id("scrivx-id:ABC", " scrivx-id:ABC\t"));

  // Equal texts give 0 whatever the third argument is; for different texts below it decides
  // between 1 and 2.
  EXPECT_EQ(compare_ignoring_case("C:\\Novel", "c:\\novel", 1), 0);
  EXPECT_EQ(compare_ignoring_case("C:\\Novel", "c:\\novel", 7), 0);
  // Split after the escapes because B, A and b are hex digits and would extend them.
  EXPECT_EQ(compare_ignoring_case("\xC3\x89"
                                  "BAUCHE",
                                  "\xC3\xA9"
                                  "bauche",
                                  0),
            0);  // É vs é
  EXPECT_EQ(compare_ignoring_case("a", "b", 1), 1);
  EXPECT_EQ(compare_ignoring_case("a", "b", 0), 2);
}

TEST(UnicodeText, CaseMappingAndWhiteSpace) {
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e caf\xC3\xA9"),
            "STRASSE CAF\xC3\x89");                   // full mapping: ß -> SS
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot
  // Runs of mixed white space, here including U+3000, U+00A0 and U+0085, separate once and yield
  // no empty pieces, even at the ends.
  const auto pieces = split_unicode_white_space(
      "\xE3\x80\x80 a\tb\xC2\xA0\xC2\x85"
      "c ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "a");
  EXPECT_EQ(pieces[2], "c");
  // U+2028 and U+2009 are stripped from the ends, while the space between the words stays.
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\xA8 x y \xE2\x80\x89"), "x y");
  EXPECT_EQ(trim_unicode_white_space(" \t "), "");
}

}  // namespace
}  // namespace qc::readers
