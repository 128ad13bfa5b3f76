/*
 * Exercises an update from archive bytes to the replaced program folder, with archives built in
 * memory by TarBuilder and folders laid out under a temporary one. An install puts the new build
 * in the program folder's place and keeps the old one as a hidden sibling. From there either
 * remove_stale_update_folders drops the old build or restore_previous_build puts it back, and
 * after the first the second has nothing left to restore. The refusal tests check that a rejected
 * archive leaves the folder and its surroundings as they were. The last test covers the file that
 * holds the downloaded bytes.
 */
#include "diagnostics/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "diagnostics/tar_fixture.h"
#include "kit/temp_folder.h"

namespace qc::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;

using TempDir = qc::testing::TempFolder;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison with the expected content.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the next step looks at the file.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// An archive the installer accepts: it has the marker, and the program as a file its owner may
// execute. The share folder is there to show that nested files arrive too.
std::string release(const std::string& program) {
  return TarBuilder()
      .folder("./")
      .file(std::string(kInstallMarker), "")
      .file("quenbrix-companion", program, 0755)
      .folder("share")
      .file("share/notes.txt", "new notes")
      .finish();
}

TEST(UpdateArchive, UnpacksFilesFoldersAndLongNames) {
  TempDir tmp;
  // At 129 characters this does not fit the header's 100-byte name field. The long-name record
  // supplies it, and it replaces the name "x" of the entry that follows.
  const std::string deep = std::string(120, 'd') + "/file.txt";
  const auto archive = TarBuilder()
                           .folder("a")
                           .file("a/b.txt", "bee")
                           .file("run", "#!/bin/sh\n", 0755)
                           .long_name(deep)
                           .file("x", "long")
                           .finish();
  ASSERT_TRUE(unpack_update_archive(archive, tmp.path() / "out").ok());
  EXPECT_EQ(read(tmp.path() / "out/a/b.txt"), "bee");
  EXPECT_EQ(read(tmp.path() / "out" / deep), "long");
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "out/run").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which have to survive unpacking
  // for the program to be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(UpdateArchive, RefusesWhatWouldLeaveItsFolderOrIsNotAFile) {
  struct Case {
    std::string name;
    std::string archive;
  };
  // The truncated case declares 2000 bytes, which take four blocks, but the cut at 1024 leaves the
  // header and a single block of data. The case without end blocks has its entry complete and
  // lacks only the two zero blocks that close an archive.
  const Case cases[] = {
      {"parent step", TarBuilder().file("../evil", "x").finish()},
      {"inner parent step", TarBuilder().file("a/../../evil", "x").finish()},
      {"absolute", TarBuilder().file("/tmp/evil", "x").finish()},
      {"long name escaping", TarBuilder().long_name("../../evil").file("x", "x").finish()},
      {"symbolic link", TarBuilder().symlink("link", "/etc/passwd").finish()},
      {"truncated", TarBuilder().file("a", std::string(2000, 'a')).unfinished().substr(0, 1024)},
      {"no end blocks", TarBuilder().file("a", "a").unfinished()},
      {"bad checksum",
       [] {
         // Changed after the checksum was written: 'b' is one more than 'a', so the stored sum is
         // one too low.
         auto a = TarBuilder().file("a", "a").finish();
         a[0] = 'b';
         return a;
       }()},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    EXPECT_FALSE(unpack_update_archive(c.archive, tmp.path() / "out").ok()) << c.name;
    // This is where "../evil" lands when it is resolved from the "out" folder.
    EXPECT_FALSE(fs::exists(tmp.path() / "evil")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/evil")) << c.name;
  }
}

constexpr const char* kProgram = "quenbrix-companion";

// Lists the folder that holds dir, hidden names included, so an exact comparison also catches a
// staging folder left behind. Sorted because directory iteration has no fixed order.
std::vector<std::string> beside(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.parent_path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateInstall, SwapsTheNewBuildInAndKeepsThePreviousUntilItHasStarted) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "quenbrix-companion";
  write(dir / kInstallMarker, "");
  write(dir / "quenbrix-companion", "old program");
  // Not part of the release, so its absence after the install shows that the folder is replaced as
  // a whole and not merged file by file.
  write(dir / "old-only.txt", "stale");

  ASSERT_TRUE(install_update_archive(release("new program"), dir, kProgram).ok());
  EXPECT_EQ(read(dir / "quenbrix-companion"), "new program");
  EXPECT_EQ(read(dir / "share/notes.txt"), "new notes");
  EXPECT_FALSE(fs::exists(dir / "old-only.txt"));
  // The replaced build waits beside it; the start of the new build removes it.
  EXPECT_EQ(beside(dir), (std::vector<std::string>{".quenbrix-companion.previous", "quenbrix-companion"}));
  EXPECT_EQ(read(tmp.path() / ".quenbrix-companion.previous/quenbrix-companion"), "old program");
  remove_stale_update_folders(dir);
  EXPECT_EQ(beside(dir), (std::vector<std::string>{"quenbrix-companion"}));
  // The previous build was removed a step earlier, so there is nothing to go back to and the
  // answer is false.
  EXPECT_FALSE(restore_previous_build(dir));
}

TEST(UpdateInstall, ABuildThatDidNotStartGivesWayToThePreviousOne) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "quenbrix-companion";
  write(dir / kInstallMarker, "");
  write(dir / "quenbrix-companion", "old program");
  ASSERT_TRUE(install_update_archive(release("new program"), dir, kProgram).ok());
  // Stands for the case where the new build failed to start: the previous folder returns to its
  // old name, and neither the failed build nor a hidden sibling remains.
  ASSERT_TRUE(restore_previous_build(dir));
  EXPECT_EQ(read(dir / "quenbrix-companion"), "old program");
  EXPECT_EQ(beside(dir), (std::vector<std::string>{"quenbrix-companion"}));
}

TEST(UpdateInstall, RemovesStagingFoldersOfGoneProcessesOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "quenbrix-companion";
  write(dir / kInstallMarker, "");
  write(dir / "quenbrix-companion", "old program");
  // A process that has ended: a child that exited and was reaped.
  const pid_t gone = ::fork();
  // _exit ends the child at once, without running the test program's exit handlers or flushing its
  // copied buffers. The wait after it matters as well: until a child is reaped its process id
  // still exists, and the folder would seem to have a living owner.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The number after "update-" is the id of the process that made the staging folder, and decides
  // whether the folder is still in use.
  const std::string dead = ".quenbrix-companion.update-" + std::to_string(gone) + "-00ff00ff00ff00ff";
  // The parent process is still running during the test, so a folder with its id must stay.
  const std::string alive = ".quenbrix-companion.update-" + std::to_string(::getppid()) + "-00ff00ff00ff00ff";
  write(tmp.path() / dead / "half", "x");
  write(tmp.path() / alive / "half", "x");
  // Has the staging form but the name of another program, so it does not belong to this folder and
  // must stay.
  write(tmp.path() / ".other.update-1-00" / "x", "x");
  write(tmp.path() / "unrelated.txt", "x");

  ASSERT_TRUE(install_update_archive(release("new program"), dir, kProgram).ok());
  remove_stale_update_folders(dir);
  // The expected list also lacks the previous build that the install left: the cleanup takes it
  // together with the dead process's folder.
  EXPECT_EQ(beside(dir),
            (std::vector<std::string>{".other.update-1-00", alive, "quenbrix-companion", "unrelated.txt"}));

  // Not our folder (no marker): nothing beside it is touched.
  fs::remove(dir / kInstallMarker);
  // Written again because the cleanup above removed it; this time it has to survive.
  write(tmp.path() / dead / "half", "x");
  remove_stale_update_folders(dir);
  EXPECT_TRUE(fs::exists(tmp.path() / dead));
}

TEST(UpdateInstall, ChangesNothingWhenItCannotInstall) {
  struct Case {
    std::string name;
    bool marker;
    std::string archive;
  };
  // Builds an archive that is complete except for the program's mode. 0611 gives execute to group
  // and others but not to the owner, so it is refused just like 0644.
  const auto without_program = [](unsigned mode) {
    return TarBuilder().file(std::string(kInstallMarker), "").file("quenbrix-companion", "x", mode).finish();
  };
  // Each case breaks one condition of an install. The truncated one keeps 700 bytes: the whole
  // 512-byte header of "./" and 188 bytes of the marker's header.
  const Case cases[] = {
      {"folder of a package manager", false, release("new program")},
      {"archive of another program", true, TarBuilder().file("quenbrix-companion", "x", 0755).finish()},
      {"archive escaping its folder", true,
       TarBuilder().file(std::string(kInstallMarker), "").file("../evil", "x").finish()},
      {"truncated archive", true, release("new program").substr(0, 700)},
      // The restart would fail with the working build gone.
      {"only the marker", true, TarBuilder().file(std::string(kInstallMarker), "").finish()},
      {"program without its execute bit", true, without_program(0644)},
      {"program executable by others only", true, without_program(0611)},
      {"program as a folder", true,
       TarBuilder().file(std::string(kInstallMarker), "").folder("quenbrix-companion").finish()},
      {"program of another name", true,
       TarBuilder().file(std::string(kInstallMarker), "").file("companion", "x", 0755).finish()},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "quenbrix-companion";
    if (c.marker) write(dir / kInstallMarker, "");
    write(dir / "quenbrix-companion", "old program");
    // The result is checked together with the disk, because an error alone would not show that the
    // working build is still in place and that the staging folder has gone.
    const Status got = install_update_archive(c.archive, dir, kProgram);
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(read(dir / "quenbrix-companion"), "old program") << c.name;
    EXPECT_EQ(beside(dir), (std::vector<std::string>{"quenbrix-companion"})) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "evil")) << c.name;
  }
}

TEST(UpdateInstall, TheFolderIsCheckedBeforeAnythingIsDownloaded) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "quenbrix-companion";
  write(dir / "quenbrix-companion", "old program");
  EXPECT_EQ(update_install_folder(dir).error(),
            "update cannot be installed here: this copy is managed by a package manager");
  write(dir / kInstallMarker, "");
  ASSERT_TRUE(update_install_folder(dir).ok());
  // The answer is the resolved path, so the comparison resolves dir too; a temporary folder
  // reached through a symbolic link would differ otherwise.
  EXPECT_EQ(*update_install_folder(dir), fs::weakly_canonical(dir));
  EXPECT_FALSE(update_install_folder("/").ok());
}

TEST(UpdateFile, KeepsTheBytesWithoutANameBesideTheFolder) {
  TempDir tmp;
  auto file = UpdateFile::create(tmp.path());
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->append("abc"));
  ASSERT_TRUE(file->append(std::string(10000, 'x')));
  // The bytes are already being kept, yet the folder lists no entry, so an interrupted download
  // leaves no file name to clean up.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // Reading the bytes back ends the writing: the append after this is refused.
  auto bytes = file->bytes();
  ASSERT_TRUE(bytes.ok());
  // 3 + 10000 bytes; the first four, "abcx", show that the second append follows straight after
  // the first.
  EXPECT_EQ(bytes->size(), 10003u);
  EXPECT_EQ(bytes->substr(0, 4), "abcx");
  EXPECT_FALSE(file->append("more"));  // what was verified is what is installed
  // A missing folder is an error and is not created.
  EXPECT_FALSE(UpdateFile::create(tmp.path() / "missing").ok());
}

}  // namespace
}  // namespace qc::diagnostics
