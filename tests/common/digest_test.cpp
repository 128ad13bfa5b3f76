/*
 * Checks digest helpers against fixed hex strings and against each other, so a change to a digest
 * or its text form fails here.
 */
#include "common/digest.h"

#include <gtest/gtest.h>

namespace qc {
namespace {

TEST(Digest, Fnv1aPublishedVectors) {
  struct Case {
    const char* input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
  };
  for (const auto& c : cases) EXPECT_EQ(fnv1a_hex(c.input), c.hex) << c.input;
}

// The second argument is the state to go on from, so "foo" then "bar" must give the hash of
// "foobar".
TEST(Digest, Fnv1aIncrementalMatchesWhole) { EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar")); }

// 0x1f has two hex digits, so fourteen zeros pad it to sixteen.
TEST(Digest, HexKeepsLeadingZeros) { EXPECT_EQ(hex16(0x1f), "000000000000001f"); }

TEST(Digest, Sha256PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.hex_digest(), sha256_hex("abc"));
}

}  // namespace
}  // namespace qc
