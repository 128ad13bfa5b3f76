/*
 * Checks the path an update takes from a channel name to a replaced program: choosing the manifest
 * address, ordering versions, limiting download addresses, verifying the signature and judging the
 * signed trusted comment. The pure functions are driven by tables of inputs and expected answers.
 * The updater itself runs check, download and install in that order against a temporary install
 * folder and an in-memory server. The id that check returns ties the later two steps to the update
 * it found. The server keeps the addresses and options it was given, so the tests can also assert
 * which requests were made and under which limits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_support.h"
#include "diagnostics/minisign.h"
#include "diagnostics/minisign_fixture.h"
#include "diagnostics/release_channel.h"
#include "diagnostics/tar_fixture.h"
#include "diagnostics/updater.h"

namespace qc::diagnostics {
namespace {

using testing::b64;
using testing::SigningKey;

TEST(ReleaseChannel, OnlyTheExactWordsHaveAManifest) {
  struct Case {
    std::string channel;
    // Left empty for a channel name that has to be refused.
    std::optional<std::string> url;
  };
  // Names are matched without trimming or case folding, so "Stable" and "beta " are refused just
  // as "nightly" is, and an empty name does not fall back to a default channel.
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
      // An assertion that ends the test here, because error() is read next and only has a meaning
      // on a refused result.
      ASSERT_FALSE(got.ok()) << c.channel;
      EXPECT_EQ(got.error(), "unsupported release channel");
    }
  }
}

TEST(VersionPrecedence, FollowsSemanticVersioning) {
  struct Case {
    std::string a, b;
    // The sign expected from comparing a with b; empty when one of the two is not a valid version
    // and no order may be given.
    std::optional<int> order;
  };
  // Numeric parts compare as numbers, so 0.1.10 is above 0.1.9 and beta.2 is below beta.11, where
  // comparing text would say the opposite. A pre-release ranks below its release, a leading v is
  // accepted, and build metadata after + does not count. Two-part versions, leading zeros and an
  // empty pre-release have no order at all.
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
    // Both sides must agree on whether there is an order before either is dereferenced below.
    ASSERT_EQ(got.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
    if (got) {
      // Reduces the answer to -1, 0 or 1, so the comparison may return any positive or negative
      // number: 5 becomes 1 - 0 = 1, and -3 becomes 0 - 1 = -1.
      EXPECT_EQ((*got > 0) - (*got < 0), *c.order) << c.a << " vs " << c.b;
    }
  }
}

TEST(UpdateUrl, OnlyTheReleaseOriginWithItsDefaultPortNormalised) {
  struct Case {
    std::string url, endpoint;
    bool allowed;
  };
  // Scheme, host and port must all agree, with the host compared without regard to case. A missing
  // port, an empty one and 443 count as the same, on either side. Port 4430 guards against
  // matching 443 as a prefix, and the longer host name against matching the endpoint as a plain
  // text prefix. User information before the host is refused even when the host is right.
  const Case cases[] = {
      {"https://rel.example/files/u.tar", "https://rel.example", true},
      {"https://REL.example/files/u.tar", "https://rel.example", true},
      {"https://rel.example:443/files/u.tar", "https://rel.example", true},
      {"https://rel.example/files/u.tar", "https://rel.example:443", true},
      {"https://rel.example:/files/u.tar", "https://rel.example", true},
      {"https://[::1]:443/u.tar", "https://[::1]", true},
      {"https://rel.example:8443/files/u.tar", "https://rel.example", false},
      {"https://rel.example:4430/files/u.tar", "https://rel.example", false},
      {"https://rel.example/u.tar", "https://rel.example:8443", false},
      {"http://rel.example/files/u.tar", "https://rel.example", false},
      {"https://rel.example.evil/u.tar", "https://rel.example", false},
      {"https://user@rel.example/u.tar", "https://rel.example", false},
      {"https://:443/u.tar", "https://rel.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_url_allowed(c.url, c.endpoint), c.allowed) << c.url << " on " << c.endpoint;
}

TEST(SignedRelease, TheTrustedCommentNamesThisVersionAndTarget) {
  struct Case {
    std::string comment, version;
    // When several rules are broken, this is the one reported first.
    std::string error;  // empty: accepted
  };
  const std::string no_fields = "update signature does not name its version and target";
  // The rows fix the order of the checks: fields present, then version, then target, then newer
  // than the running 0.1.24. A repeated version field counts as not named, so nobody has to choose
  // between two values. The signed version must match the offered one as written: v0.1.25 is
  // refused for 0.1.25 although precedence treats a leading v as equal. The version x matches
  // itself but has no order, so it fails as not newer.
  const Case cases[] = {
      {"timestamp:1700000000\tfile:u.tar version=0.1.25 target=linux-x86_64", "0.1.25", ""},
      {"target=linux-x86_64\tversion=0.2.0", "0.2.0", ""},
      {"timestamp:1700000000\tfile:u.tar", "0.1.25", no_fields},
      {"version=0.1.25", "0.1.25", no_fields},
      {"target=linux-x86_64", "0.1.25", no_fields},
      {"version=0.1.25 target=linux-x86_64 version=0.1.3", "0.1.25", no_fields},
      {"xversion=0.1.25 target=linux-x86_64", "0.1.25", no_fields},
      // An older signed build offered under a newer number.
      {"version=0.1.3 target=linux-x86_64", "9.0.0", "update signature is for another version"},
      {"version=v0.1.25 target=linux-x86_64", "0.1.25", "update signature is for another version"},
      {"version=0.1.25 target=windows-x86_64", "0.1.25", "update signature is for another target"},
      // Signed as and offered as an older or the same version: no rollback either.
      {"version=0.1.3 target=linux-x86_64", "0.1.3", "update is not newer than the running version"},
      {"version=0.1.24 target=linux-x86_64", "0.1.24", "update is not newer than the running version"},
      {"version=x target=linux-x86_64", "x", "update is not newer than the running version"},
  };
  for (const auto& c : cases) {
    const Status got = check_signed_release(c.comment, c.version, kUpdateTarget, "0.1.24");
    EXPECT_EQ(got.ok() ? "" : got.error(), c.error) << c.comment;
  }
}

TEST(Minisign, AnswersTheVerifiedTrustedComment) {
  const SigningKey key;
  const std::string comment = "timestamp:1700000000\tfile:u.tar version=0.1.25 target=linux-x86_64";
  // The comment is returned as signed, tab included, so the version and target can be read from
  // text the signature covers.
  const auto got = verify_minisign("abc", b64(key.signature_file("abc", "ED", comment)), key.public_key());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, comment);
}

// The release server as the updater's HTTPS client sees it: answers by address, through the sink
// when the request gives one, and remembers every request and its options.
struct FakeServer {
  std::map<std::string, HttpsResponse> answers;
  std::vector<std::string> asked;
  std::vector<HttpsOptions> options;

  HttpsGet get() {
    // The lambda holds a pointer to this server, so the server must outlive the updater using it
    // and must not be moved. Limits in the options are recorded, not enforced.
    return [this](const std::string& url, const HttpsOptions& o, const HttpsProgress&) -> Result<HttpsResponse> {
      asked.push_back(url);
      options.push_back(o);
      // A copy, so clearing the body below leaves the stored answer whole for the next request. An
      // address without an answer gets a 404.
      HttpsResponse r = answers.count(url) ? answers[url] : HttpsResponse{404, ""};
      if (o.sink) {
        // Delivers in pieces of 100 bytes, the last one shorter: 250 bytes arrive as 100, 100 and
        // 50. This makes the receiver join pieces, and an empty body does not call the sink at
        // all.
        for (std::size_t at = 0; at < r.body.size(); at += 100) {
          if (!o.sink(std::string_view(r.body).substr(at, 100))) return fail("sink refused");
        }
        // A body already handed to the sink must not be returned a second time, or a caller could
        // pass by reading it from the response.
        r.body.clear();
      }
      return r;
    };
  }
};

class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = root.path() / "quenbrix-companion";
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "quenbrix-companion", "old program");
    // The marker makes this folder one the updater may replace; without it the download is
    // refused.
    testing::write_file(dir / std::string(kInstallMarker), "");
    archive = testing::TarBuilder()
                  .file(std::string(kInstallMarker), "")
                  .file("quenbrix-companion", "new program", 0755)
                  .finish();
    // The signature covers the archive's bytes, so the archive has to be finished first. The
    // manifest offers 0.1.25, one step above the running version set in updater().
    server.answers[kManifest] = {
        200, Json{{"version", "0.1.25"},
                  {"platforms", {{"linux-x86_64", {{"url", kFile}, {"signature", key.signature(archive)}}}}}}
                 .dump()};
    server.answers[kFile] = {200, archive};
  }
  Updater updater() {
    UpdaterConfig config;
    config.release_endpoint = "https://rel.example";
    config.public_key = key.public_key();
    config.current_version = "0.1.24";
    config.install_dir = dir;
    config.program_name = "quenbrix-companion";
    return Updater(config, server.get());
  }
  static constexpr const char* kManifest = "https://rel.example/companion/stable/latest.json";
  static constexpr const char* kFile = "https://rel.example/files/u.tar";
  testing::TempFolder root;
  std::filesystem::path dir;
  std::string archive;
  SigningKey key;
  FakeServer server;
};

TEST_F(UpdaterFlow, DownloadsThroughAFileUnderTheRulesOfTheReleaseServerAndInstalls) {
  auto u = updater();
  const auto checked = u.check(kManifest, "main");
  ASSERT_TRUE(checked.ok() && *checked) << (checked.ok() ? "null" : checked.error());
  ASSERT_TRUE(u.download("main", (*checked)->rid, {}).ok());
  // One request for the manifest, then one for the archive, so index 1 below is the archive.
  ASSERT_EQ(server.options.size(), 2u);
  for (const auto& o : server.options) {
    ASSERT_TRUE(o.allow_url);
    EXPECT_TRUE(o.allow_url("https://rel.example:443/x"));
    EXPECT_FALSE(o.allow_url("https://elsewhere.example/x"));
    EXPECT_EQ(o.low_speed_seconds, 30);
    EXPECT_EQ(o.low_speed_bytes_per_second, 1024);
  }
  // The update streams into a file; nothing of it is held in a response body.
  EXPECT_TRUE(server.options[1].sink);
  // 512 shifted left by 20 bits is 536870912 bytes, or 512 MiB.
  EXPECT_EQ(server.options[1].max_bytes, 512ull << 20);
  ASSERT_TRUE(u.install("main", (*checked)->rid).ok());
  EXPECT_EQ(testing::read_file(dir / "quenbrix-companion"), "new program");
}

TEST_F(UpdaterFlow, AFolderThatCannotBeUpdatedIsKnownBeforeAnythingIsDownloaded) {
  auto u = updater();
  const auto checked = u.check(kManifest, "main");
  ASSERT_TRUE(checked.ok() && *checked);
  // Removed after the check has succeeded, so the refusal must come from download looking at the
  // folder itself.
  std::filesystem::remove(dir / std::string(kInstallMarker));
  const Status downloaded = u.download("main", (*checked)->rid, {});
  EXPECT_EQ(downloaded.error(), "update cannot be installed here: this copy is managed by a package manager");
  // Only the manifest was asked for, which shows that the refusal came before any request for the
  // archive.
  EXPECT_EQ(server.asked, (std::vector<std::string>{kManifest}));
}

TEST_F(UpdaterFlow, AnOlderSignedArchiveUnderANewerNumberIsNeverInstalled) {
  // Only the manifest's number changes; archive and signature stay valid. The refusal therefore
  // rests on the version inside the signed comment.
  server.answers[kManifest].body =
      Json{{"version", "9.0.0"},
           {"platforms", {{"linux-x86_64", {{"url", kFile}, {"signature", key.signature(archive)}}}}}}
          .dump();
  auto u = updater();
  const auto checked = u.check(kManifest, "main");
  ASSERT_TRUE(checked.ok() && *checked);
  EXPECT_EQ(u.download("main", (*checked)->rid, {}).error(), "update signature is for another version");
  // A refused download must leave nothing that install would accept under the same id.
  EXPECT_EQ(u.install("main", (*checked)->rid).error(), "update has not been downloaded");
  EXPECT_EQ(testing::read_file(dir / "quenbrix-companion"), "old program");
}

// The signature file's lines, for tampering with one of them.
std::string line_of(const std::string& text, int n) {
  std::size_t start = 0;
  // Lines count from 0, and text must hold at least n newlines: a failed find gives npos, and npos
  // + 1 wraps to 0, the first line again. For "a\nb\n" and n = 1, start becomes 2 and the result
  // is "b".
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string with_line(const std::string& text, int n, const std::string& line) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  // Keeps the newline that ended the old line, so line n must have one; otherwise substr would be
  // given npos and throw.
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
  // Ed signs the file itself and ED signs its hash, and both are accepted. In the two "claimed as"
  // rows the last argument writes the other algorithm's name over a signature made the first way,
  // so verification must fail. The line cut to 40 base64 characters decodes to 30 bytes, fewer
  // than the 74 that algorithm, key id and signature take.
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
    const auto got = verify_minisign(c.file, c.signature, c.public_key);
    EXPECT_EQ(got.ok(), c.ok) << c.name << ": " << (got.ok() ? std::string("accepted") : got.error());
  }
}

TEST(Minisign, SaysWhichCheckFailed) {
  const SigningKey key;
  const std::string file = "abc";
  EXPECT_EQ(verify_minisign("abd", key.signature(file), key.public_key()).error(),
            "update signature does not match the file");
  // A fresh key pair has another key id, so the message names the key rather than blaming the
  // file.
  EXPECT_EQ(verify_minisign(file, SigningKey().signature(file), key.public_key()).error(),
            "update signature was made with another key");
  EXPECT_EQ(verify_minisign(file, key.signature(file, "Ex"), key.public_key()).error(),
            "update signature uses an unknown algorithm");
}

}  // namespace
}  // namespace qc::diagnostics
