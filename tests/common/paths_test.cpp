#include "common/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qc {
namespace {

TEST(PathWithin, WholeComponentsOnly) {
  const struct {
    const char* inner;
    const char* outer;
    bool within;
  } cases[] = {
      {"/a/Book", "/a/Book", true},  {"/a/Book/Files/Data", "/a/Book", true}, {"/a/Book/", "/a/Book", true},
      {"/a/Book", "/a/Book/", true}, {"/a/Book 2", "/a/Book", false},         {"/a/Boo", "/a/Book", false},
      {"/a", "/a/Book", false},      {"/b/Book", "/a/Book", false},           {"a/Book", "/a/Book", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

TEST(CanonicalManuscriptPath, OneSpellingPerFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("qc-paths-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "real" / "Novel.scriv");
  fs::create_directory_symlink(root / "real", root / "linked");
  std::ofstream(root / "real" / "Pilot.fdx") << "x";
  const std::string base = fs::canonical(root).string();
  const std::string novel = base + "/real/Novel.scriv";
  const struct {
    std::string given;
    std::string canonical;
  } cases[] = {
      {novel, novel},
      {novel + "/", novel},
      {base + "//real///Novel.scriv//", novel},
      {base + "/real/./Novel.scriv", novel},
      {base + "/real/x/../Novel.scriv", novel},
      {base + "/linked/Novel.scriv", novel},
      {base + "/linked/Pilot.fdx", base + "/real/Pilot.fdx"},
      // Letter case is the file system's business: another spelling stays another path.
      {base + "/real/novel.scriv", base + "/real/novel.scriv"},
      // A path that is not there (yet) is resolved as far as it exists.
      {base + "/linked/Gone/Book.scriv/", base + "/real/Gone/Book.scriv"},
      {"/", "/"},
      {"", ""},
      {"relative//Novel.scriv/", "relative/Novel.scriv"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_manuscript_path(c.given), c.canonical) << c.given;
  fs::remove_all(root);
}

}  // namespace
}  // namespace qc
