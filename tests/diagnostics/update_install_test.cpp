#include "diagnostics/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/tar_fixture.h"

namespace qc::diagnostics {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qc-install-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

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
  const std::string deep = std::string(120, 'd') + "/file.txt";
  const auto archive =
      TarBuilder().folder("a").file("a/b.txt", "bee").file("run", "#!/bin/sh\n", 0755).long_name(deep).file("x", "long").finish();
  ASSERT_TRUE(unpack_update_archive(archive, tmp.path / "out").ok());
  EXPECT_EQ(read(tmp.path / "out/a/b.txt"), "bee");
  EXPECT_EQ(read(tmp.path / "out" / deep), "long");
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path / "out/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(UpdateArchive, RefusesWhatWouldLeaveItsFolderOrIsNotAFile) {
  struct Case {
    std::string name;
    std::string archive;
  };
  const Case cases[] = {
      {"parent step", TarBuilder().file("../evil", "x").finish()},
      {"inner parent step", TarBuilder().file("a/../../evil", "x").finish()},
      {"absolute", TarBuilder().file("/tmp/evil", "x").finish()},
      {"long name escaping", TarBuilder().long_name("../../evil").file("x", "x").finish()},
      {"symbolic link", TarBuilder().symlink("link", "/etc/passwd").finish()},
      {"truncated", TarBuilder().file("a", std::string(2000, 'a')).unfinished().substr(0, 1024)},
      {"no end blocks", TarBuilder().file("a", "a").unfinished()},
      {"bad checksum", [] {
         auto a = TarBuilder().file("a", "a").finish();
         a[0] = 'b';
         return a;
       }()},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    EXPECT_FALSE(unpack_update_archive(c.archive, tmp.path / "out").ok()) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path / "evil")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/evil")) << c.name;
  }
}

TEST(UpdateInstall, SwapsTheNewBuildIntoTheInstallFolder) {
  TempDir tmp;
  const fs::path dir = tmp.path / "quenbrix-companion";
  write(dir / kInstallMarker, "");
  write(dir / "quenbrix-companion", "old program");
  write(dir / "old-only.txt", "stale");

  ASSERT_TRUE(install_update_archive(release("new program"), dir).ok());
  EXPECT_EQ(read(dir / "quenbrix-companion"), "new program");
  EXPECT_EQ(read(dir / "share/notes.txt"), "new notes");
  EXPECT_FALSE(fs::exists(dir / "old-only.txt"));
  // Nothing is left beside the install folder: neither the staged nor the previous build.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(UpdateInstall, ChangesNothingWhenItCannotInstall) {
  struct Case {
    std::string name;
    bool marker;
    std::string archive;
  };
  const Case cases[] = {
      {"folder of a package manager", false, release("new program")},
      {"archive of another program", true, TarBuilder().file("quenbrix-companion", "x", 0755).finish()},
      {"archive escaping its folder", true,
       TarBuilder().file(std::string(kInstallMarker), "").file("../evil", "x").finish()},
      {"truncated archive", true, release("new program").substr(0, 700)},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp.path / "quenbrix-companion";
    if (c.marker) write(dir / kInstallMarker, "");
    write(dir / "quenbrix-companion", "old program");
    const Status got = install_update_archive(c.archive, dir);
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(read(dir / "quenbrix-companion"), "old program") << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path)) ++entries;
    EXPECT_EQ(entries, 1u) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path / "evil")) << c.name;
  }
}

}  // namespace
}  // namespace qc::diagnostics
