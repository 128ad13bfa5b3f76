// The data folder and the diagnostics folders inside it are made by one rule: nothing missing is
// ever created open to other users, and a folder left open by an older version is closed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit/temp_folder.h"
#include "platform/app_data.h"

namespace qc::platform {
namespace {

using TempRoot = qc::testing::TempFolder;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(MakePrivateDir, MissingPartsAre0700AndAnOpenFolderIsClosed) {
  TempRoot root;
  const auto deep = root.path() / "share" / "app" / "logs";
  EXPECT_FALSE(make_private_dir(deep));
  EXPECT_EQ(mode_of(root.path() / "share"), 0700u);
  EXPECT_EQ(mode_of(root.path() / "share" / "app"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);

  const auto open_folder = root.path() / "open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
  EXPECT_FALSE(make_private_dir(open_folder));
  EXPECT_EQ(mode_of(open_folder), 0700u);

  EXPECT_FALSE(make_private_dir(deep)) << "an existing private folder is no error";
}

TEST(MakePrivateDir, AFileInTheWayIsAnErrorAndALinkToTheUsersFolderIsClosed) {
  TempRoot root;
  std::ofstream(root.path() / "file") << "x";
  EXPECT_EQ(make_private_dir(root.path() / "file"), std::make_error_code(std::errc::not_a_directory));
  EXPECT_TRUE(make_private_dir(root.path() / "file" / "below"));

  const auto target = root.path() / "target";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(target, root.path() / "link");
  EXPECT_FALSE(make_private_dir(root.path() / "link"));
  // The data folder may be kept elsewhere through a link; what it names must be closed as well.
  EXPECT_EQ(mode_of(target), 0700u);
}

}  // namespace
}  // namespace qc::platform
