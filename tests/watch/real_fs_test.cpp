// The small real-time suite: the machine's file system and probe thread, on real temp folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "env/file_system.h"
#include "kit/temp_folder.h"
#include "testing/fake_file_system.h"
#include "testing/fake_prober.h"
#include "testing/faulty_file_system.h"
#include "watch/location.h"
#include "watch/settle.h"

namespace qc::watch {
namespace {

using qc::testing::FakeFileSystem;
using qc::testing::FaultyFileSystem;
using qc::testing::FsOp;

using namespace std::chrono_literals;

// Gives each test its own temp folder and the real file system, so files written by one test are
// not seen by another.
class RealFs : public ::testing::Test {
 protected:
  void write(const fs::path& p, const std::string& bytes) { qc::testing::write_file(p, bytes); }
  qc::testing::TempFolder temp{"qc-watch"};
  // Initialised from temp, so it must stay declared after it.
  const fs::path root = temp.path();
  PosixFileSystem fs;
};

TEST_F(RealFs, StatReadListAndCanonical) {
  write(root / "b/Files/Data/U1/content.rtf", "{\\rtf1 hi}");
  auto st = fs.stat(root / "b/Files/Data/U1/content.rtf");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, FileType::Regular);
  // The ten bytes of {\rtf1 hi}, counting the brace, the backslash and the space.
  EXPECT_EQ(st->size, 10u);
  EXPECT_GT(st->modified.seconds, 1'600'000'000u);
  EXPECT_EQ(st->attributes, 0u);
  EXPECT_TRUE(fs.stat(root / "b")->is_directory());
  EXPECT_EQ(fs.read(root / "b/Files/Data/U1/content.rtf").value(), "{\\rtf1 hi}");
  auto list = fs.list(root / "b/Files/Data");
  ASSERT_TRUE(list);
  // A listing gives full paths and only one level: U1 appears, the content.rtf inside it does not.
  EXPECT_EQ(list.value(), std::vector<fs::path>{root / "b/Files/Data/U1"});
  std::filesystem::create_directory_symlink(root / "b", root / "link");
  // Both sides are resolved because the temp folder may itself lie behind a link.
  EXPECT_EQ(fs.canonical(root / "link/Files/../Files/Data").value(), fs.canonical(root / "b/Files/Data").value());
  auto missing = fs.stat(root / "none");
  EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  // On Linux a folder can be opened for reading and only the read fails, so the error of that
  // later step has to be passed on too.
  EXPECT_EQ(fs.read(root / "b").error().os_error, EISDIR);
}

TEST_F(RealFs, ReadAtMostStopsAtTheLimit) {
  write(root / "big.fdx", std::string(200000, 'x'));
  // An uneven limit catches a reader that stops only at whole blocks.
  EXPECT_EQ(fs.read_at_most(root / "big.fdx", 70001).value().size(), 70001u);
  EXPECT_EQ(fs.read_at_most(root / "big.fdx", 0).value().size(), 0u);
  // A limit above the file's size is no error; the 200000 bytes there are returned.
  EXPECT_EQ(fs.read_at_most(root / "big.fdx", 1u << 30).value().size(), 200000u);
  // The fake has to cut at the limit as the real one does, or tests built on it would prove
  // little.
  FakeFileSystem fake;
  fake.write_file("/f", "abcdef");
  EXPECT_EQ(fake.read_at_most("/f", 4).value(), "abcd");
}

TEST_F(RealFs, ModificationTimeBeforeNineteenSeventyReadsAsZero) {
  write(root / "old.fdx", "x");
  // The first entry is the access time, the second the modification time; both lie 100 s before
  // 1970. A file system that refuses such a time skips the test.
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  if (::utimensat(AT_FDCWD, (root / "old.fdx").c_str(), times, 0) != 0) GTEST_SKIP();
  EXPECT_EQ(fs.stat(root / "old.fdx")->modified, ModTime{});
}

// The count starts at t and starts again at t + 2 s, because the modification time differs. At t +
// 3.5 s the file has been unchanged for 1.5 s and is settled. Had only the size been compared, t +
// 2 s would already have passed.
TEST_F(RealFs, RewriteWithTheSameSizeRestartsTheSettleCount) {
  write(root / "s.fdx", "aaaa");
  FileObservation r;
  // The instant is made up: settle_step is handed the time, so the test does not have to sleep.
  const SteadyInstant t{std::chrono::hours(1)};
  auto st = fs.stat(root / "s.fdx");
  EXPECT_FALSE(settle_step(r, st->size, st->modified, t));
  // The same size written again, stamped 5 s later (coarse clocks would otherwise hide it).
  struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(st->modified.seconds + 5), 0}};
  write(root / "s.fdx", "bbbb");
  // Stamped after the write, since writing would set the modification time again.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "s.fdx").c_str(), later, 0), 0);
  st = fs.stat(root / "s.fdx");
  EXPECT_FALSE(settle_step(r, st->size, st->modified, t + 2s)) << "same size, new time";
  EXPECT_TRUE(settle_step(r, st->size, st->modified, t + 3500ms));
}

TEST_F(RealFs, PermissionRefusalIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  write(root / "locked.fdx", "x");
  ::chmod((root / "locked.fdx").c_str(), 0);
  // Mode 0 does not hinder the cleanup, as deleting a file depends on the permissions of its
  // folder.
  EXPECT_EQ(fs.read(root / "locked.fdx").error().kind, FsErrorKind::PermissionDenied);
}

// Holds only where the temp folder is on a local disk; on a network mount these checks would fail.
TEST_F(RealFs, TempFolderIsNotANetworkLocationAndItsTypeIsKnown) {
  auto shared = std::make_shared<PosixFileSystem>();
  ThreadProber prober;
  auto type = shared->filesystem_type(root);
  ASSERT_TRUE(type);
  EXPECT_FALSE(is_network_filesystem_type(type.value()));
  // Neither the folder nor a manuscript that does not exist yet below it.
  EXPECT_FALSE(network_location_kind(root, shared, prober));
  EXPECT_FALSE(network_location_kind(root / "not/yet/Book.scriv", shared, prober));
  EXPECT_EQ(network_location_kind("//server/share/Book.scriv", shared, prober), "shared network folder");
}

TEST_F(RealFs, ConflictedDuplicateInARealBundle) {
  write(root / "Book.scriv/Files/Data/U1/content.rtf", "x");
  // The plain content.rtf alone must not warn, so the warning below comes from the numbered copy
  // beside it.
  EXPECT_FALSE(conflicted_duplicate_warning(root / "Book.scriv", fs));
  write(root / "Book.scriv/Files/Data/U1/content (1).rtf", "x");
  EXPECT_TRUE(conflicted_duplicate_warning(root / "Book.scriv", fs));
}

TEST_F(RealFs, FaultyWrapperFailsTheNthCallAndChosenPaths) {
  write(root / "a.fdx", "a");
  write(root / "b.fdx", "b");
  FaultyFileSystem faulty(std::make_shared<PosixFileSystem>());
  // The count runs over reads of any path and the fault strikes once: a.fdx is read 1, b.fdx is
  // read 2 and fails, and b.fdx as read 3 succeeds.
  faulty.fail_nth(FsOp::Read, 2, FsError::from_errno(EACCES));
  EXPECT_EQ(faulty.read(root / "a.fdx").value(), "a");
  EXPECT_EQ(faulty.read(root / "b.fdx").error().kind, FsErrorKind::PermissionDenied);
  EXPECT_EQ(faulty.read(root / "b.fdx").value(), "b");
  faulty.fail_path(FsOp::Stat, root / "a.fdx", FsError::from_errno(EIO));
  // The path is spelled differently from the one registered, so the wrapper has to normalise
  // before it compares.
  EXPECT_EQ(faulty.stat(root / "./a.fdx").error().os_error, EIO);
  EXPECT_TRUE(faulty.stat(root / "b.fdx"));
  // A conflicted duplicate behind a folder that cannot be listed is not seen.
  write(root / "B.scriv/Files/Data/U/content (1).rtf", "x");
  EXPECT_TRUE(conflicted_duplicate_warning(root / "B.scriv", faulty));
  // The duplicate stays on disk. Refusing the listing of its folder alone turns the answer, and
  // the refusal itself is not raised as an error.
  faulty.fail_path(FsOp::List, root / "B.scriv/Files/Data/U", FsError::from_errno(EACCES));
  EXPECT_FALSE(conflicted_duplicate_warning(root / "B.scriv", faulty));
}

TEST(ThreadProber, AnswersFastProbesAndGivesUpOnHangingOnes) {
  ThreadProber prober;
  EXPECT_EQ(probe_value<int>(
                prober, [] { return 7; }, 2000ms),
            7);
  // A probe that hangs (a dead mount) is abandoned after the timeout; it may finish later, on its
  // own thread, touching only what it shares.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Both flags are captured as shared pointers by value, so they live on for the probe's thread
  // even if the test returns first.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto before = std::chrono::steady_clock::now();
  auto got = probe_value<int>(
      prober,
      [release, finished] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        finished->store(true);
        return 1;
      },
      50ms);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(got);
  // The lower bound shows that the whole timeout was waited. The upper one is wide for a busy
  // machine, yet shows that the call did not wait for the probe, which cannot end before release
  // is set.
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 1500ms);
  // Set only after the checks above, because an earlier release would let the probe answer in
  // time.
  release->store(true);
  // The abandoned thread cannot be joined from here, so its flag is polled, for 2000 sleeps of at
  // least 1 ms.
  for (int i = 0; i < 2000 && !finished->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace qc::watch
