// The store's one spelling of a manuscript path on the machine's file system.
#include "env/manuscript_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "env/env.h"

namespace qc {
namespace {

TEST(CanonicalManuscriptPath, OneSpellingPerFolder) {
  namespace fs = std::filesystem;
  const auto machine = machine_env().fs;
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
  for (const auto& c : cases) EXPECT_EQ(canonical_manuscript_path(machine, c.given), c.canonical) << c.given;

  // Only a path that is there now is resolved by the present form; any other stays as written.
  const struct {
    std::string given;
    std::string canonical;
  } present[] = {
      {base + "/linked/Novel.scriv/", novel},
      {base + "/linked/Gone/Book.scriv/", base + "/linked/Gone/Book.scriv/"},
      {"relative//Novel.scriv/", "relative/Novel.scriv"},
      {"", ""},
  };
  for (const auto& c : present) EXPECT_EQ(canonical_present_manuscript_path(machine, c.given), c.canonical) << c.given;
  fs::remove_all(root);
}

}  // namespace
}  // namespace qc
