/*
 * Checks how a source that has vanished is explained, from the text of its path up to the events
 * emitted. The first test pins the root that is read from a path, the next two pin how the state
 * of that root in a fake file system picks the error code, and the last pins which events a source
 * transition emits and in what order. The tests share no state.
 */
#include "watch/presence.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::FakeFileSystem;
using qc::testing::FsOp;
using qc::testing::RecordingEventSink;

TEST(VolumeRoot, FormsAndRootsWithBackslashesReadAsSlashes) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
  } cases[] = {
      {"C:\\Novels\\Script.fdx", "C:\\"},
      {"e:\\Script.fdx", "E:\\"},
      {"\\\\?\\D:\\book\\Script.fdx", "D:\\"},
      {"\\\\server\\share\\book\\Script.fdx", "\\\\server\\share"},
      {"\\\\?\\UNC\\server\\share\\book", "\\\\server\\share"},
      {"//server/share/book", "\\\\server\\share"},
      {"\\\\server", std::nullopt},
      {"\\\\server\\\\", std::nullopt},
      {"\\\\?\\", std::nullopt},
      {"/Volumes/Disk/book", "/Volumes/Disk"},
      {"/run/media/me/USB/book", "/run/media/me/USB"},
      {"/run/media/me", "/run/media/me"},
      {"/media/me", "/media/me"},
      {"/media/me/USB/a/b", "/media/me/USB"},
      {"/mnt/x/y", "/mnt/x"},
      {"/mnt/", std::nullopt},
      {"/home/me/book.fdx", std::nullopt},
      {"relative/book.fdx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_root(c.path), c.root) << c.path;
}

TEST(ReportSourceMissing, DriveGoneOrOnlyTheManuscript) {
  FakeFileSystem fs;
  fs.make_dir("/media/me/USB");
  fs.make_dir("/home/me");
  fs.make_dir("C:\\");
  struct Case {
    const char* path;
    const char* code;
  } cases[] = {
      {"/media/me/USB/Book.scriv", "moved_project"},  // the stick is there, the book is not
      {"/media/me/OTHER/Book.scriv", "drive_disconnected"},
      {"/run/media/me/USB/Script.fdx", "drive_disconnected"},
      {"/home/me/Script.fdx", "moved_project"},  // no root in the path
      {"C:\\Novels\\Script.fdx", "moved_project"},
      {"E:\\Script.fdx", "drive_disconnected"},
      {"\\\\server", "moved_project"},
  };
  for (const auto& c : cases) {
    // A new sink for each case, so that record 0 belongs to this path.
    RecordingEventSink sink;
    report_source_missing(sink, fs, c.path, 9);
    ASSERT_EQ(sink.size(), 1u) << c.path;
    auto r = sink.records()[0];
    EXPECT_EQ(r.event, "watcher:error");
    EXPECT_EQ(r.payload["path"], c.path) << "the caller's text, not the normalised copy";
    EXPECT_EQ(r.payload["code"], c.code) << c.path;
    EXPECT_EQ(r.payload["message"], "the watched source is no longer at its registered path");
    EXPECT_EQ(r.payload["transition_epoch"], 9);
  }
}

TEST(ReportSourceMissing, RootThatCannotBeReadForAnyReasonCountsAsDisconnected) {
  FakeFileSystem fs;
  fs.make_dir("/mnt/nas");
  // The folder exists, so only the failing stat can turn the answer from moved_project.
  fs.fail("/mnt/nas", FsOp::Stat, FsError::from_errno(EIO));
  EXPECT_EQ(classify_missing_source("/mnt/nas/book/Script.fdx", fs), "drive_disconnected");
}

TEST(EmitFdxSourceTransition, MissingGivesErrorThenMissingRecoveryOnlyRecovered) {
  FakeFileSystem fs;
  FakeClock clock;
  RecordingEventSink sink;
  emit_fdx_source_transition(sink, fs, clock, "/home/me/Script.fdx", SourceTransition::NoChange, 1);
  EXPECT_EQ(sink.size(), 0u);
  emit_fdx_source_transition(sink, fs, clock, "/home/me/Script.fdx", SourceTransition::WentMissing, 2);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"watcher:error", "fdx:source-missing"}));
  // Comparing the dumped text also pins the field set and the timestamp's form. The clock has not
  // been set yet, so this is its starting time.
  EXPECT_EQ(sink.records()[1].payload.dump(),
            R"({"path":"/home/me/Script.fdx","timestamp":"1765700000s","transition_epoch":2})");
  sink.clear();
  // Ten seconds before the epoch: the timestamp must stop at 0s and not turn negative.
  clock.set_wall(WallTime(std::chrono::seconds(-10)));
  emit_fdx_source_transition(sink, fs, clock, "/home/me/Script.fdx", SourceTransition::Recovered, 2);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"fdx:source-recovered"}));
  EXPECT_EQ(sink.records()[0].payload["timestamp"], "0s");
}

}  // namespace
}  // namespace qc::watch
