#include "watch/location.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"
#include "testing/fake_prober.h"

namespace qc::watch {
namespace {

using qc::testing::FakeFileSystem;
using qc::testing::FakeProber;
using qc::testing::FsOp;

TEST(DropboxFolderAdvisory, FragmentsWithBackslashesReadAsSlashes) {
  struct Case {
    const char* path;
    bool advisory;
  } cases[] = {
      {"D:\\Dropbox (Personal)\\Novel.fdx", true},
      {"C:\\Users\\me\\Dropbox\\Novel.scriv", true},
      {"/home/me/Dropbox/Novel.scriv", true},
      {"/home/me/Dropbox (Firm)/Novel.scriv", true},
      {"/home/me/dropbox/Novel.scriv", false},  // case-sensitive
      {"/home/me/Dropbox", false},              // no trailing separator
      {"/home/me/MyDropbox/Novel.scriv", false},
      {"/home/me/Novels/Novel.scriv", false},
  };
  for (const auto& c : cases) {
    auto got = dropbox_folder_advisory(c.path);
    EXPECT_EQ(got.has_value(), c.advisory) << c.path;
    if (got) {
      EXPECT_EQ(*got, kDropboxAdvisory);
    }
  }
}

TEST(IsConflictedCopyName, NamesCloudServicesLeaveBehind) {
  struct Case {
    const char* name;
    bool conflicted;
  } cases[] = {
      {"content (1).rtf", true},
      {"content 2.rtf", true},
      {"content((3)).rtf", true},
      {"content-old.rtf", true},
      {"Script (Alex's conflicted copy 2024-03-01).fdx", true},
      {"Script (Alex's Conflicted Copy).fdx", true},
      {"content.rtf", false},
      {"content-.rtf", false},
      {"content().rtf", false},
      {"Content (1).rtf", false},
      {"content (a).rtf", false},
      {"content", false},
      {"conten", false},
      {"content.rtf.bak", false},  // stem "content.rtf": rest ".rtf" is not digits
      {"content 12", true},        // no extension: the whole name is the stem
      {"notes (1).rtf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_conflicted_copy_name(c.name), c.conflicted) << c.name;
}

TEST(ConflictedDuplicateWarning, BundleDataFoldersAndFileNeighbours) {
  FakeFileSystem fs;
  // Bundle with a conflicted copy inside a document folder.
  fs.write_file("/n/A.scriv/Files/Data/U1/content.rtf", "x");
  fs.write_file("/n/A.scriv/Files/Data/U2/content (1).rtf", "x");
  // Clean bundle.
  fs.write_file("/n/B.scriv/Files/Data/U1/content.rtf", "x");
  fs.write_file("/n/B.scriv/B.scrivx", "x");
  // Bundle without Files/Data.
  fs.make_dir("/n/C.scriv");
  // A bundle whose conflicted name sits two levels down is not seen (one level only).
  fs.write_file("/n/D.scriv/Files/Data/U1/sub/content (1).rtf", "x");
  // Final Draft file with a conflicted neighbour, and one in a neighbouring folder.
  fs.write_file("/s/one/Script.fdx", "x");
  fs.write_file("/s/one/Script (Alex's conflicted copy 2024-03-01).fdx", "x");
  fs.write_file("/s/two/Script.fdx", "x");
  fs.write_file("/s/two/old/content-old.rtf", "x");
  fs.write_file("/s/three/Script.fdx", "x");
  struct Case {
    const char* path;
    bool warns;
  } cases[] = {
      {"/n/A.scriv", true},           {"/n/B.scriv", false},          {"/n/C.scriv", false},
      {"/n/D.scriv", false},          {"/s/one/Script.fdx", true},    {"/s/two/Script.fdx", true},
      {"/s/three/Script.fdx", false}, {"/nowhere/Script.fdx", false}, {"Script.fdx", false},
  };
  for (const auto& c : cases) {
    auto got = conflicted_duplicate_warning(c.path, fs);
    EXPECT_EQ(got.has_value(), c.warns) << c.path;
    if (got) {
      EXPECT_EQ(*got, kConflictedDuplicateWarning);
    }
  }
}

// A bundle of many documents is looked through a few folders at a time: a conflicted copy in any
// one of them, first or last, is found, and a clean bundle stays quiet.
TEST(ConflictedDuplicateWarning, ManyDocumentFoldersAreAllLookedAt) {
  for (const int conflicted_at : {-1, 0, 150, 299}) {
    FakeFileSystem fs;
    for (int i = 0; i < 300; ++i) {
      const std::string folder = "/n/Big.scriv/Files/Data/U" + std::to_string(i);
      fs.write_file(folder + "/content.rtf", "x");
      if (i == conflicted_at) fs.write_file(folder + "/content (1).rtf", "x");
    }
    EXPECT_EQ(conflicted_duplicate_warning("/n/Big.scriv", fs).has_value(), conflicted_at >= 0) << conflicted_at;
  }
}

TEST(ConflictedDuplicateWarning, UnlistableFoldersYieldNoWarning) {
  FakeFileSystem fs;
  fs.write_file("/n/A.scriv/Files/Data/U2/content (1).rtf", "x");
  fs.fail("/n/A.scriv/Files/Data/U2", FsOp::List, FsError::from_errno(EACCES));
  EXPECT_FALSE(conflicted_duplicate_warning("/n/A.scriv", fs));
  fs.fail("/n/A.scriv/Files/Data", FsOp::List, FsError::from_errno(EIO));
  EXPECT_FALSE(conflicted_duplicate_warning("/n/A.scriv", fs));
}

TEST(NetworkLocationKind, SharesByTextAndMountsByFileSystemType) {
  auto fs = std::make_shared<FakeFileSystem>();
  fs->make_dir("/home/me/Novels");
  fs->make_dir("/mnt/nas/Novels");
  fs->set_filesystem_type("/mnt/nas", 0x6969);  // NFS
  fs->make_dir("/media/smb");
  fs->set_filesystem_type("/media/smb", 0xFF534D42);  // CIFS
  fs->make_dir("/srv/share");
  fs->set_filesystem_type("/srv/share", 0xFE534D42);  // SMB2
  fs->make_dir("/wsl/c");
  fs->set_filesystem_type("/wsl/c", 0x01021997);  // 9p
  fs->make_dir("/tmpfs");
  fs->set_filesystem_type("/tmpfs", 0x01021994);  // tmpfs: local
  FakeProber prober;
  struct Case {
    const char* path;
    std::optional<std::string_view> kind;
  } cases[] = {
      {"\\\\server\\share\\Novel.fdx", kSharedNetworkFolder},
      {"\\\\?\\UNC\\server\\share\\x", kSharedNetworkFolder},
      {"//server/share/Novel.fdx", kSharedNetworkFolder},
      {"\\\\server", std::nullopt},
      {"\\\\server\\", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"Z:\\Novel.fdx", std::nullopt},  // no drive letters here
      {"/home/me/Novels/Book.scriv", std::nullopt},
      {"/mnt/nas/Novels/Book.scriv", kMappedNetworkDrive},  // nearest existing ancestor is on NFS
      {"/mnt/nas/Novels", kMappedNetworkDrive},
      {"/media/smb/a/b/c/Script.fdx", kMappedNetworkDrive},
      {"/srv/share/Script.fdx", kMappedNetworkDrive},
      {"/wsl/c/Users/me/Novel.scriv", kMappedNetworkDrive},
      {"/tmpfs/Novel.scriv", std::nullopt},
      {"relative/Novel.scriv", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = network_location_kind(c.path, fs, prober);
    EXPECT_EQ(got.has_value(), c.kind.has_value()) << c.path;
    if (got && c.kind) {
      EXPECT_EQ(*got, *c.kind) << c.path;
    }
  }
  EXPECT_EQ(prober.last_timeout, std::chrono::milliseconds(2000));
}

TEST(NetworkLocationKind, NotUtf8OrUnansweredProbeGivesNone) {
  auto fs = std::make_shared<FakeFileSystem>();
  fs->make_dir("/mnt/nas");
  fs->set_filesystem_type("/mnt/nas", 0x6969);
  FakeProber prober;
  EXPECT_FALSE(network_location_kind(fs::path("/mnt/nas/\xFF.fdx"), fs, prober));
  prober.hang = true;  // a dead mount: statfs never returns
  EXPECT_FALSE(network_location_kind("/mnt/nas/Book.scriv", fs, prober));
  prober.hang = false;
  fs->fail("/mnt/nas", FsOp::FilesystemType, FsError::from_errno(EIO));
  EXPECT_FALSE(network_location_kind("/mnt/nas/Book.scriv", fs, prober));
}

TEST(IsNetworkFilesystemType, NetworkTypesOnly) {
  for (std::uint64_t t : {0x6969ULL, 0x517BULL, 0xFF534D42ULL, 0xFE534D42ULL, 0x01021997ULL})
    EXPECT_TRUE(is_network_filesystem_type(t)) << std::hex << t;
  for (std::uint64_t t : {0xEF53ULL, 0x9123683EULL /* btrfs */, 0x58465342ULL /* xfs */, 0x01021994ULL /* tmpfs */,
                          0x65735546ULL /* fuse */})
    EXPECT_FALSE(is_network_filesystem_type(t)) << std::hex << t;
}

}  // namespace
}  // namespace qc::watch

#include "readers/scrivener_paths.h"

namespace qc::watch {
namespace {

// The inputs check_cloud_sync answers for: the readers' cloud-folder warning on the path text,
// backslashes read as slashes, fragments case-sensitive, first service in the order iCloud Drive,
// OneDrive, Google Drive.
TEST(CloudFolderWarning, CheckCloudSyncInputs) {
  const std::string icloud =
      "This manuscript is in iCloud Drive. Manuscripts stored in iCloud may experience sync "
      "conflicts. Consider moving to a local folder.";
  const std::string onedrive =
      "This manuscript is in OneDrive. Scrivener's multi-file format may not sync reliably with "
      "OneDrive. Consider moving to a local folder.";
  const std::string gdrive =
      "This manuscript is in Google Drive. Scrivener's multi-file format may not sync reliably "
      "with Google Drive. Consider moving to a local folder.";
  struct Case {
    const char* path;
    std::optional<std::string> warning;
  } cases[] = {
      {"C:\\Users\\me\\OneDrive\\Novel.scriv", onedrive},
      {"C:\\Users\\me\\OneDrive - Firm\\Novel.scriv", onedrive},
      {"C:\\Users\\me\\onedrive\\Novel.scriv", std::nullopt},
      {"C:\\Users\\me\\iCloudDrive\\Novel.scriv", icloud},
      {"/Users/me/Library/Mobile Documents/com~apple~CloudDocs/Novel.scriv", icloud},
      {"/home/me/iCloud Drive/Novel.fdx", icloud},
      {"G:\\Google Drive\\My Drive\\Novel.scriv", gdrive},
      {"/home/me/My Drive/Novel.fdx", gdrive},
      {"/home/me/Google Drive/Novel.fdx", gdrive},
      {"D:\\Dropbox (Personal)\\Novel.fdx", std::nullopt},     // an advisory of its own
      {"/home/me/OneDrive/iCloud Drive/Novel.scriv", icloud},  // two services: the first in order
      {"/home/me/Novels/Novel.scriv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readers::cloud_folder_warning(c.path), c.warning) << c.path;
  // A path that is not UTF-8 is read lossily, not refused.
  EXPECT_EQ(readers::cloud_folder_warning(fs::path("/home/\xFF/OneDrive/Novel.scriv")), onedrive);
  // The Dropbox advisory is independent: a path can yield both.
  const fs::path both = "/home/me/Dropbox/OneDrive/Novel.scriv";
  EXPECT_EQ(readers::cloud_folder_warning(both), onedrive);
  EXPECT_TRUE(dropbox_folder_advisory(both));
}

}  // namespace
}  // namespace qc::watch
