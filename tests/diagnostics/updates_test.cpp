#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diagnostics/minisign.h"
#include "diagnostics/release_channel.h"
#include "diagnostics/minisign_fixture.h"

namespace qc::diagnostics {
namespace {

using testing::b64;
using testing::SigningKey;

TEST(ReleaseChannel, OnlyTheExactWordsHaveAManifest) {
  struct Case {
    std::string channel;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"stable", "https://rel.example/companion/stable/latest.json"},
      {"beta", "https://rel.example/companion/beta/latest.json"},
      {"Stable", std::nullopt},
      {" beta", std::nullopt},
      {"beta ", std::nullopt},
      {"", std::nullopt},
      {"nightly", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = release_channel_endpoint(c.channel, "https://rel.example");
    if (c.url) {
      ASSERT_TRUE(got.ok()) << c.channel;
      EXPECT_EQ(*got, *c.url);
    } else {
      ASSERT_FALSE(got.ok()) << c.channel;
      EXPECT_EQ(got.error(), "unsupported release channel");
    }
  }
}

TEST(VersionPrecedence, FollowsSemanticVersioning) {
  struct Case {
    std::string a, b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"0.1.25", "0.1.24", 1},
      {"0.1.24", "0.1.24", 0},
      {"v0.1.24", "0.1.24", 0},
      {"0.1.24+build.7", "0.1.24", 0},
      {"0.1.24+a", "0.1.24+b", 0},
      {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.10", "0.1.9", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"1.0.0-01", "1.0.0", std::nullopt},
      {"x.y.z", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = compare_versions(c.a, c.b);
    ASSERT_EQ(got.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
    if (got) {
      EXPECT_EQ((*got > 0) - (*got < 0), *c.order) << c.a << " vs " << c.b;
    }
  }
}

// The signature file's lines, for tampering with one of them.
std::string line_of(const std::string& text, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string with_line(const std::string& text, int n, const std::string& line) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

TEST(Minisign, AcceptsOnlyWhatTheConfiguredKeySigned) {
  const SigningKey key;
  const SigningKey other;
  const std::string file = "update archive bytes\n" + std::string(1000, 'x');
  const std::string sig_file = key.signature_file(file);

  std::string flipped = file;
  flipped[10] ^= 1;
  // Same key pair, other key id: minisign refuses before checking the signature.
  SigningKey renamed = key;
  renamed.key_id[0] ^= 1;

  const std::string trusted_altered = with_line(sig_file, 2, "trusted comment: timestamp:1700000001\tfile:update.tar");

  struct Case {
    std::string name;
    std::string file;
    std::string signature;
    std::string public_key;
    bool ok;
  };
  const Case cases[] = {
      {"prehashed", file, b64(sig_file), key.public_key(), true},
      {"legacy", file, key.signature(file, "Ed"), key.public_key(), true},
      {"empty file", "", key.signature(""), key.public_key(), true},
      {"one byte flipped", flipped, b64(sig_file), key.public_key(), false},
      {"other key", file, other.signature(file), key.public_key(), false},
      {"other key id", file, renamed.signature(file), key.public_key(), false},
      {"trusted comment altered", file, b64(trusted_altered), key.public_key(), false},
      {"unknown algorithm", file, key.signature(file, "Ex"), key.public_key(), false},
      {"legacy signature claimed as prehashed", file,
       b64(key.signature_file(file, "Ed", "timestamp:1700000000\tfile:update.tar", "ED")), key.public_key(), false},
      {"prehashed signature claimed as legacy", file,
       b64(key.signature_file(file, "ED", "timestamp:1700000000\tfile:update.tar", "Ed")), key.public_key(), false},
      {"truncated to two lines", file, b64(sig_file.substr(0, sig_file.find('\n', sig_file.find('\n') + 1) + 1)),
       key.public_key(), false},
      {"signature line cut short", file, b64(with_line(sig_file, 1, line_of(sig_file, 1).substr(0, 40))),
       key.public_key(), false},
      {"not base64", file, "%%%", key.public_key(), false},
      {"key not base64", file, b64(sig_file), "%%%", false},
      {"key of one line", file, b64(sig_file), b64("untrusted comment: k\n"), false},
      {"empty signature", file, "", key.public_key(), false},
  };
  for (const auto& c : cases) {
    const Status got = verify_minisign(c.file, c.signature, c.public_key);
    EXPECT_EQ(got.ok(), c.ok) << c.name << ": " << (got.ok() ? std::string("accepted") : got.error());
  }
}

TEST(Minisign, SaysWhichCheckFailed) {
  const SigningKey key;
  const std::string file = "abc";
  EXPECT_EQ(verify_minisign("abd", key.signature(file), key.public_key()).error(),
            "update signature does not match the file");
  EXPECT_EQ(verify_minisign(file, SigningKey().signature(file), key.public_key()).error(),
            "update signature was made with another key");
  EXPECT_EQ(verify_minisign(file, key.signature(file, "Ex"), key.public_key()).error(),
            "update signature uses an unknown algorithm");
}

}  // namespace
}  // namespace qc::diagnostics
