/*
 * Checks how the updater's install id is read, created and kept. Parsing is tested on plain
 * strings first. The other tests call updater_identity on temporary folders and compare its answer
 * with the id file on disk, covering a missing, a valid, a damaged and an unwritable one.
 */
#include "diagnostics/install_id.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/diagnostics_support.h"

namespace qc::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Accepts lower case only, since that is the form in which ids are created and returned.
bool lower_hex_32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(ParseInstallId, ExactlyThirtyTwoHexDigits) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // White space around the id is trimmed and upper case is folded to lower. After that, 31 digits,
  // 33 digits or a single "g" make the text no id at all.
  const Case cases[] = {
      {id, id},
      {"0123456789ABCDEF0123456789ABCDEF\n", id},
      {"  " + id + "\t", id},
      {id.substr(1), std::nullopt},
      {id + "0", std::nullopt},
      {id.substr(1) + "g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_install_id(c.text), c.id) << c.text;
}

TEST(UpdaterIdentity, CreatedOnceThenStable) {
  TempFolder root;
  const fs::path folder = root.path() / "a" / "com.quenbrix.companion";
  auto first = updater_identity(folder);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(lower_hex_32(first->install_id));
  EXPECT_EQ(first->target, "linux-x86_64");
  EXPECT_EQ(testing::read_file(folder / kInstallIdName), first->install_id);
  EXPECT_EQ(testing::mode_of(folder / kInstallIdName), 0600u);
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  // The second call finds the file that the first one wrote, so it returns the same id.
  EXPECT_EQ(updater_identity(folder)->install_id, first->install_id);
  EXPECT_EQ(updater_identity_json(*first).dump(),
            R"({"install_id":")" + first->install_id + R"(","target":"linux-x86_64"})");

  TempFolder other;
  // Another folder gets another id, which an id computed from the machine alone would not give.
  EXPECT_NE(updater_identity(other.path())->install_id, first->install_id);
}

TEST(UpdaterIdentity, UpperCaseFileIsReadButNotRewritten) {
  TempFolder folder;
  testing::write_file(folder.path() / kInstallIdName, "0123456789ABCDEF0123456789ABCDEF\n");
  EXPECT_EQ(updater_identity(folder.path())->install_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(testing::read_file(folder.path() / kInstallIdName), "0123456789ABCDEF0123456789ABCDEF\n");
}

TEST(UpdaterIdentity, DamagedFileIsReplaced) {
  TempFolder folder;
  // One digit short, one too many, and the right length with a letter outside hex. Each round
  // overwrites the good id left by the round before.
  for (const std::string& damaged : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"}) {
    testing::write_file(folder.path() / kInstallIdName, damaged);
    const auto id = updater_identity(folder.path());
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(lower_hex_32(id->install_id)) << damaged;
    EXPECT_EQ(testing::read_file(folder.path() / kInstallIdName), id->install_id);
  }
}

TEST(UpdaterIdentity, Failures) {
  // Only the start of the message is compared, because the text after it gives the cause.
  EXPECT_EQ(updater_identity(std::nullopt).error().rfind("no app data dir: ", 0), 0u);
  TempFolder folder;
  fs::create_directory(folder.path() / kInstallIdName);  // nothing can be written there
  const auto id = updater_identity(folder.path());
  // An id that cannot be saved would change with each launch, so the call fails instead of
  // returning one.
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().rfind("cannot persist install id: ", 0), 0u) << id.error();
}

// 32 hex digits are 16 bytes, the first half of a SHA-256.
TEST(Sha256TextDigest, FirstSixteenBytes) { EXPECT_EQ(sha256_text_digest("abc"), "ba7816bf8f01cfea414140de5dae2223"); }

TEST(UpdaterIdentityForm, WritesTheIdAndTheTarget) {
  // Comparing the text rather than parsed values also fixes the order of the keys.
  EXPECT_EQ(updater_identity_json({"0123456789abcdef0123456789abcdef", "linux-x86_64"}).dump(),
            R"({"install_id":"0123456789abcdef0123456789abcdef","target":"linux-x86_64"})");
}

}  // namespace
}  // namespace qc::diagnostics
