// Writes into the data folder never land where a planted link points, and never in a folder or a
// file of another user; the data folder may itself be a link to the user's own folder.
#include "env/guarded_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kit/temp_folder.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using qc::testing::read_file;
using qc::testing::TempFolder;
using qc::testing::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The names the program writes in its data folder, each with a link planted in its place that
// points at a file outside (existing or not: a dangling link would be created through).
TEST(GuardedWrite, APlantedLinkIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    WriteMode mode;
    bool target_exists;
  };
  const Case cases[] = {
      {"debug.log", WriteMode::Append, true},     {"debug_log_enabled", WriteMode::Replace, false},
      {"session_open", WriteMode::Replace, true}, {"crash_marker", WriteMode::Replace, false},
      {"install_id", WriteMode::Replace, false},  {"companion.sqlite3", WriteMode::Replace, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path data = root.path() / "data";
    const fs::path outside = root.path() / "outside";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    if (c.target_exists) write_file(outside, "theirs");
    fs::create_symlink(outside, data / c.name);

    EXPECT_EQ(write_private_file(data / c.name, "ours\n", c.mode),
              std::make_error_code(std::errc::too_many_symbolic_link_levels));
    EXPECT_EQ(make_private_file(data / c.name), std::make_error_code(std::errc::too_many_symbolic_link_levels));
    EXPECT_EQ(read_private_file(data / c.name), std::nullopt);
    if (c.target_exists) {
      EXPECT_EQ(read_file(outside), "theirs");
      EXPECT_EQ(mode_of(outside), 0644u);
    } else {
      EXPECT_FALSE(fs::exists(outside)) << "created through a dangling link";
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data / c.name))) << "the link itself is left for the user";
  }
}

TEST(GuardedWrite, WhatIsInTheWayOfAFileIsRefused) {
  TempFolder root;
  const fs::path data = root.path();
  ASSERT_EQ(mkdir((data / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((data / "fifo").c_str(), 0600), 0);
  write_file(data / "theirs", "x");
  ASSERT_EQ(chown((data / "theirs").c_str(), 65534, 65534), 0);

  EXPECT_TRUE(write_private_file(data / "folder", "x", WriteMode::Replace));
  EXPECT_TRUE(write_private_file(data / "fifo", "x", WriteMode::Append)) << "and returns at once";
  EXPECT_EQ(write_private_file(data / "theirs", "ours", WriteMode::Replace),
            std::make_error_code(std::errc::permission_denied));
}

TEST(GuardedWrite, FilesAreMadePrivateAndALooseOneIsClosed) {
  TempFolder root;
  const fs::path data = root.path() / "share" / "app";
  EXPECT_FALSE(write_private_file(data / "debug.log", "one\n", WriteMode::Append));
  EXPECT_FALSE(write_private_file(data / "debug.log", "two\n", WriteMode::Append));
  EXPECT_EQ(read_file(data / "debug.log"), "one\ntwo\n");
  EXPECT_EQ(mode_of(data / "debug.log"), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(root.path() / "share"), 0700u);

  write_file(data / "install_id", "old");
  ASSERT_EQ(chmod((data / "install_id").c_str(), 0644), 0);
  EXPECT_FALSE(write_private_file(data / "install_id", "new", WriteMode::Replace));
  EXPECT_EQ(read_file(data / "install_id"), "new");
  EXPECT_EQ(mode_of(data / "install_id"), 0600u);
}

TEST(GuardedWrite, TheDataFolderIsARealFolderOfThisUser) {
  TempFolder root;
  // A link to the user's own folder is followed (the data folder kept on another disk), and the
  // folder it names is closed to others.
  const fs::path real = root.path() / "real";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(chmod(real.c_str(), 0755), 0);
  fs::create_directory_symlink(real, root.path() / "data");
  const PrivateFolder linked(root.path() / "data");
  EXPECT_TRUE(linked.ok()) << linked.error().message();
  EXPECT_EQ(mode_of(real), 0700u);

  const fs::path other = root.path() / "other";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  EXPECT_EQ(PrivateFolder(other).error(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(write_private_file(other / "session_open", "1", WriteMode::Replace),
            std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(fs::exists(other / "session_open"));
}

// The web view's folders and the icons' folder inside the data folder.
TEST(GuardedWrite, ALinkInPlaceOfAFolderInsideIsRefused) {
  for (const char* name : {"webview", "webview-cache", "icons"}) {
    SCOPED_TRACE(name);
    TempFolder root;
    const fs::path outside = root.path() / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
    const PrivateFolder data(root.path() / "data");
    fs::create_directory_symlink(outside, data.path() / name);
    const PrivateFolder inside(data, name);
    EXPECT_EQ(inside.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::error_code error;
    EXPECT_LT(open_private_file(inside, "x.svg", O_WRONLY, error), 0);
    EXPECT_EQ(mode_of(outside), 0755u);
    EXPECT_TRUE(fs::is_empty(outside));

    const PrivateFolder made(data, std::string(name) + "-new");
    EXPECT_TRUE(made.ok());
    EXPECT_EQ(mode_of(made.path()), 0700u);
  }
}

}  // namespace
}  // namespace qc
