#include "common/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/answer_within.h"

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
  for (const auto& c : present) EXPECT_EQ(canonical_present_manuscript_path(c.given), c.canonical) << c.given;
  fs::remove_all(root);
}

TEST(AnswerWithin, GivesWhatTheBodyGaveOrNothingOnceTheLimitPassed) {
  EXPECT_EQ(answer_within<int>(std::chrono::seconds(30), [] { return 7; }), 7);
  EXPECT_EQ(answer_within<int>(std::chrono::seconds(30), []() -> int { throw std::runtime_error("x"); }), std::nullopt);
  // A body that hangs, like a look at a dead network drive: the caller goes on at the limit.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto hanging = [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  };
  EXPECT_EQ(answer_within<int>(std::chrono::milliseconds(50), hanging), std::nullopt);
  release->store(true);
}

}  // namespace
}  // namespace qc
