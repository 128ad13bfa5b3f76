/*
 * Checks how one source file is read: what is refused before it is opened, what is refused while
 * it is read, and how each refusal is named. Plain reads go through read_source_file, while
 * confined_source_path and ConfinedRoot also require the resolved file to lie below a root folder.
 * Both report an FsError whose kind, message, detail and short code are compared separately, since
 * callers may rely on any of them. Most tests use real files, pipes, sockets and links in a
 * temporary folder; a fake file system stands in where attributes or the number of reads matter.
 * The remaining tests cover the error texts, the building of a document's path from its id, and
 * the check for plain identifiers.
 */
#include "readers/source_read.h"
#include "kit/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>

#include "testing/fake_file_system.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

class TempDir : public qc::testing::TempFolder {
 public:
  TempDir() : qc::testing::TempFolder("qc-source-read") {}
  // Takes a path relative to the temporary folder and returns the full one. The argument must not
  // be absolute, because joining an absolute path would replace the folder and write outside it.
  fs::path write(const fs::path& rel, std::string_view bytes) const {
    const fs::path p = path() / rel;
    qc::testing::write_file(p, bytes);
    return p;
  }
};

fs::path sized_file(const TempDir& dir, const char* name, std::uintmax_t size) {
  const fs::path p = dir.write(name, "");
  fs::resize_file(p, size);  // sparse: zero bytes, which are valid UTF-8
  return p;
}

TEST(ReadSourceFile, SizeCap) {
  TempDir dir;
  // The cap is inclusive: a file of exactly 52428800 bytes is read whole, and the first size
  // refused is 52428801.
  const auto at_cap = read_source_file(machine_file_system(), sized_file(dir, "cap.fdx", MAX_SOURCE_BYTES));
  ASSERT_TRUE(at_cap.ok()) << at_cap.error().message;
  EXPECT_EQ(at_cap.value().size(), MAX_SOURCE_BYTES);

  const fs::path over = sized_file(dir, "over.fdx", MAX_SOURCE_BYTES + 1);
  const auto too_large = read_source_file(machine_file_system(), over);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().kind, FsErrorKind::InvalidData);
  EXPECT_EQ(too_large.error().message,
            "source file " + over.string() + " is 52428801 bytes, exceeds the 52428800-byte cap");
  EXPECT_EQ(source_error_code(too_large.error()), "source_too_large");
  // The numbers are kept in the detail as well as in the message, so a caller need not parse the
  // text. If the detail held another kind of error, std::get would throw.
  const auto& record = std::get<SourceTooLarge>(too_large.error().detail);
  EXPECT_EQ(record.size, 52428801u);
  EXPECT_EQ(record.limit, 52428800u);
}

TEST(ReadSourceFile, SizeCountedWhileReadingWhenMetadataSaysLess) {
  // A /proc file is a regular file whose metadata says 0 bytes: the read goes on past the stated
  // size, counting as it goes (devices, which never end, are refused before any read).
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  // Trusting the stated size of 0 would return an empty text here. The cap therefore has to be
  // applied to the bytes that arrive, not only to the metadata.
  const auto status = read_source_file(machine_file_system(), "/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_NE(status.value().find("Pid:"), std::string::npos);
}

TEST(ReadSourceFile, CloudPlaceholderRefusedWithoutOpening) {
  const fs::path cloud = "/Scripts/never-downloaded.fdx";
  // Each of the three bits is enough by itself. It is combined with 0x20, which alone is let
  // through further down, so the refusal must come from the bit under test. A new file system on
  // each round starts the count of reads at zero.
  for (std::uint32_t bit : {0x1000u, 0x40000u, 0x400000u}) {
    qc::testing::FakeFileSystem files;
    files.write_file(cloud, "<x/>");
    files.set_attributes(cloud, bit | 0x20u);
    const auto r = read_source_file(files, cloud);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(std::holds_alternative<CloudPlaceholder>(r.error().detail)) << bit;
    EXPECT_EQ(r.error().kind, FsErrorKind::InvalidData);
    EXPECT_EQ(source_error_code(r.error()), "cloud_placeholder");
    EXPECT_EQ(r.error().message,
              "source file " + cloud.string() + " is a cloud-only placeholder and was not downloaded");
    EXPECT_EQ(files.calls(qc::testing::FsOp::Read, cloud), 0) << "opening it would make the provider download it";
  }
  // Other attributes, or none, go on to the open.
  qc::testing::FakeFileSystem files;
  files.write_file("/a.fdx", "x");
  files.write_file("/b.fdx", "x");
  files.set_attributes("/a.fdx", 0x20u);
  EXPECT_TRUE(read_source_file(files, "/a.fdx").ok());
  EXPECT_TRUE(read_source_file(files, "/b.fdx").ok());
  TempDir dir;
  EXPECT_TRUE(read_source_file(machine_file_system(), dir.write("a.fdx", "x")).ok());
}

TEST(ReadSourceFile, TextAndSystemFailures) {
  TempDir dir;
  const auto bom = read_source_file(machine_file_system(), dir.write("bom.fdx", "\xEF\xBB\xBF<x/>"));
  ASSERT_TRUE(bom.ok());
  // The byte order mark is kept as part of the text, so whoever parses the result has to deal with
  // it.
  EXPECT_EQ(bom.value(), "\xEF\xBB\xBF<x/>");

  // "\xC3" opens a two-byte character, but "(" cannot continue it. The two bytes "ab" before it
  // are valid, hence valid_up_to is 2.
  const auto bad = read_source_file(machine_file_system(), dir.write("bad.fdx", "ab\xC3(cd"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, FsErrorKind::InvalidData);
  EXPECT_EQ(std::get<Utf8DecodeError>(bad.error().detail).valid_up_to, 2u);
  EXPECT_NE(bad.error().message.find("index 2"), std::string::npos);
  // The kind is InvalidData, as for a file over the cap, so the kind alone cannot separate the
  // two. Bad text has no code at this level; the "source_unreadable" that a project read reports
  // is given further up.
  EXPECT_EQ(source_error_code(bad.error()), std::nullopt);

  const auto missing = read_source_file(machine_file_system(), dir.path() / "gone.fdx");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(source_error_code(missing.error()), std::nullopt);

  // Only the refusal and the absence of a code are checked for a folder, not the system's message.
  const auto folder = read_source_file(machine_file_system(), dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(source_error_code(folder.error()), std::nullopt);

  // Tests run as root, where chmod cannot refuse a read; the mapping is what matters.
  EXPECT_EQ(source_error_code(FsError::from_errno(EACCES)), "permission_denied");
  EXPECT_EQ(FsError::from_errno(EACCES).kind, FsErrorKind::PermissionDenied);
}

// A pipe with no writer would hold a blocking open forever; should the read ever block, the test
// opens the writing end itself so that it ends with a failure instead of hanging.
template <class Read>
Expected<std::string, FsError> read_pipe_unblocked(const fs::path& fifo, Read read) {
  // The async policy forces a thread of its own; a deferred call would run only inside get and
  // could not be timed.
  auto pending = std::async(std::launch::async, read);
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of a named pipe blocked";
    // Without blocking, this open succeeds only if a reader is waiting at the other end, and
    // otherwise returns -1. Opening the writing end releases the stuck reader, and closing it
    // gives that reader an end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // Waits for the thread to finish, so the references captured by the caller's lambda remain valid
  // for as long as they are used.
  return pending.get();
}

TEST(ReadSourceFile, NamedPipesAndDevicesAreRefusedWithoutBlocking) {
  TempDir dir;
  // Once as a plain file name and once at the place where a project keeps a document's text, which
  // needs its parent folders first.
  for (const char* name : {"Pilot.fdx", "Files/Data/U1/content.rtf"}) {
    const fs::path fifo = dir.path() / name;
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto plain = read_pipe_unblocked(fifo, [&] { return read_source_file(machine_file_system(), fifo); });
    ASSERT_FALSE(plain.ok()) << name;
    EXPECT_EQ(plain.error().kind, FsErrorKind::InvalidInput);
    EXPECT_EQ(plain.error().message, "source file is not a regular file");
    // The confined read has to make the same check itself: the pipe lies inside the root, so
    // confinement gives no reason to refuse it.
    const auto confined =
        read_pipe_unblocked(fifo, [&] { return confined_source_path(machine_file_system(), fifo, dir.path()); });
    ASSERT_FALSE(confined.ok()) << name;
    EXPECT_EQ(confined.error().kind, FsErrorKind::InvalidInput);
  }
  const auto device = read_source_file(machine_file_system(), "/dev/zero");  // would otherwise read up to the cap
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().kind, FsErrorKind::InvalidInput);
}

// Looked at before it is opened: a socket cannot be opened at all (the open would answer "No such
// device or address"), and a link to a device must not open the device.
TEST(ReadSourceFile, SocketsAndLinksToDevicesAreRefusedBeforeAnyOpen) {
  TempDir dir;
  fs::create_directories(dir.path() / "Files" / "Data" / "S");
  const fs::path socket_path = dir.path() / "Files" / "Data" / "S" / "content.rtf";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address field has a fixed size and snprintf would cut a longer path without an error,
  // binding the socket under another name. The strict comparison leaves room for the terminating
  // zero.
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  // Binding is what creates the socket's entry on disk; nobody has to listen on it for this test.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const fs::path device_link = dir.path() / "Device.fdx";
  fs::create_symlink("/dev/null", device_link);
  struct Case {
    const char* name;
    Expected<std::string, FsError> read;
  };
  // All three reads happen while this array is being filled, with the socket still open; the loop
  // afterwards only looks at the stored results.
  Case cases[] = {
      {"socket", read_source_file(machine_file_system(), socket_path)},
      {"socket below a confined root", confined_source_path(machine_file_system(), socket_path, dir.path())},
      {"link to a device", read_source_file(machine_file_system(), device_link)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.read.ok()) << c.name;
    EXPECT_EQ(c.read.error().kind, FsErrorKind::InvalidInput) << c.name;
    // The shared message shows that the file type was the reason. Had the socket been opened, the
    // system's own error text would stand here instead.
    EXPECT_EQ(c.read.error().message, "source file is not a regular file") << c.name;
  }
  ::close(sock);
}

TEST(SourcePathError, TextsAndDebugForms) {
  struct Case {
    SourcePathError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {SourceTooLarge{"/a b.fdx", 52428801, 52428800},
       "source file /a b.fdx is 52428801 bytes, exceeds the 52428800-byte cap",
       "SourceTooLarge { path: \"/a b.fdx\", size: 52428801, limit: 52428800 }"},
      {InvalidSourceSegment{".."}, "source path segment .. is not a single normal component",
       "InvalidSourceSegment { segment: \"..\" }"},
      {SourcePathNotConfined{"/x/y", "/r"}, "source path /x/y is outside confined root /r",
       "SourcePathNotConfined { path: \"/x/y\", root: \"/r\" }"},
      {CloudPlaceholder{"/c"}, "source file /c is a cloud-only placeholder and was not downloaded",
       "CloudPlaceholder { path: \"/c\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.error), c.display);
    EXPECT_EQ(debug_text(c.error), c.debug);
    // Wrapping the error must not change its wording, so a message reads the same whether it comes
    // from the error itself or through FsError.
    EXPECT_EQ(FsError::from_source_error(c.error).message, c.display);
  }
  // A path that is not UTF-8 is shown lossily, never as broken text.
  EXPECT_EQ(display_text(CloudPlaceholder{"/\xFF"}),
            "source file /\xEF\xBF\xBD is a cloud-only placeholder and was not downloaded");
}

TEST(SceneContentPath, OnlyOnePlainSegment) {
  // No file system is passed in: the path is only put together from its parts, and whether the
  // file exists is decided by the later read.
  const auto ok = scene_content_path("/b/Files/Data", "0A1B-2C3D");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), fs::path("/b/Files/Data/0A1B-2C3D/content.rtf"));
  // Backslashes and drive prefixes are refused on every platform, so an id is judged alike
  // wherever the project is opened. The explicit length 5 keeps the zero byte in the string;
  // without it the text would end at "ab" and be a valid segment.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                          std::string("C:"), std::string("c:x"), std::string("ab\0cd", 5), std::string("/abs")}) {
    const auto r = scene_content_path("/b/Files/Data", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, FsErrorKind::InvalidInput);
    EXPECT_EQ(std::get<InvalidSourceSegment>(r.error().detail).segment, bad);
    EXPECT_EQ(source_error_code(r.error()), "invalid_source_segment");
  }
}

TEST(ConfinedSourcePath, ReadsOnlyInsideTheRoot) {
  TempDir dir;
  const fs::path root = dir.path() / "Novel.scriv/Files/Data";
  dir.write("Novel.scriv/Files/Data/U1/content.rtf", "inside");
  dir.write("Novel.scriv/Files/Data2/U1/content.rtf", "sibling");
  dir.write("outside/content.rtf", "outside");
  // One link leaves the root and the other stays inside. They must be treated differently, so
  // links cannot simply be forbidden or simply followed.
  fs::create_directory_symlink(dir.path() / "outside", root / "escape");
  fs::create_directory_symlink(root / "U1", root / "alias");

  // An ASSERT inside this lambda leaves only the lambda, so the cases after a failing one still
  // run.
  const auto expect_not_confined = [&](const fs::path& p) {
    const auto r = confined_source_path(machine_file_system(), p, root);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(source_error_code(r.error()), "source_path_not_confined") << p;
    EXPECT_EQ(r.error().kind, FsErrorKind::InvalidInput);
    // The error names the root after its links are resolved, the form the comparison was made
    // with.
    EXPECT_EQ(std::get<SourcePathNotConfined>(r.error().detail).root, fs::canonical(root));
  };
  EXPECT_EQ(confined_source_path(machine_file_system(), "U1/content.rtf", root).value(), "inside");
  EXPECT_EQ(confined_source_path(machine_file_system(), root / "U1/content.rtf", root).value(), "inside");
  EXPECT_EQ(confined_source_path(machine_file_system(), "alias/content.rtf", root).value(),
            "inside");  // a link that stays inside
  expect_not_confined("../Data2/U1/content.rtf");
  // The target does not exist, yet the answer is "not confined" and not "not found": a path with
  // ".." must not reveal what exists outside the root.
  expect_not_confined("../missing/content.rtf");
  // This path would end up inside the root again, but ".." is refused wherever it appears.
  expect_not_confined("U1/../U1/content.rtf");
  // As plain strings, the root ".../Data" is a prefix of ".../Data2/U1"; the comparison has to go
  // by whole path components.
  expect_not_confined(dir.path() / "Novel.scriv/Files/Data2/U1/content.rtf");  // Data2 is not under Data
  expect_not_confined("escape/content.rtf");                                   // a link that leads out
  // All 15 bytes are passed on, zero byte included. A system call would stop reading the name at
  // that byte and so look at a different path from the one checked.
  expect_not_confined(std::string("U1/con\0tent.rtf", 15));

  const auto missing = confined_source_path(machine_file_system(), "U2/content.rtf", root);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);

  const auto no_root = confined_source_path(machine_file_system(), "U1/content.rtf", dir.path() / "nowhere");
  ASSERT_FALSE(no_root.ok());
  EXPECT_EQ(no_root.error().kind, FsErrorKind::NotFound);
}

// One root for the documents of a whole read: it is canonicalised once, yet every document is
// still checked, also when its folder or file turned into a link after the first reads.
TEST(ConfinedRoot, EveryDocumentOfOneReadIsChecked) {
  TempDir dir;
  const fs::path root = dir.path() / "Novel.scriv/Files/Data";
  dir.write("Novel.scriv/Files/Data/U1/content.rtf", "one");
  dir.write("Novel.scriv/Files/Data/U2/content.rtf", "two");
  dir.write("Novel.scriv/Files/Data/U3/real.rtf", "three");
  dir.write("outside/content.rtf", "outside");
  // Created before the folders are changed below, so the root it resolved is older than the links
  // it has to detect.
  const ConfinedRoot confined(machine_file_system(), root);
  EXPECT_EQ(confined.read("U1/content.rtf").value(), "one");
  EXPECT_EQ(confined.read("U2/content.rtf").value(), "two");

  // U2 was read without trouble a moment ago. An earlier success must not be remembered for the
  // folder, or the link put in its place would be followed.
  fs::remove_all(root / "U2");
  fs::create_directory_symlink(dir.path() / "outside", root / "U2");  // folder now leads out
  fs::create_symlink(dir.path() / "outside/content.rtf", root / "U1/content.rtf.out");
  fs::create_symlink(root / "U3/real.rtf", root / "U3/content.rtf");  // file link that stays in
  for (const char* escaping : {"U2/content.rtf", "U1/content.rtf.out"}) {
    const auto r = confined.read(escaping);
    ASSERT_FALSE(r.ok()) << escaping;
    EXPECT_EQ(source_error_code(r.error()), "source_path_not_confined") << escaping;
  }
  EXPECT_EQ(confined.read("U3/content.rtf").value(), "three");
  // A leading "." is accepted, since unlike ".." it cannot lead out of the root.
  EXPECT_EQ(confined.read("./U1/content.rtf").value(), "one");
  const auto missing = confined.read("U9/content.rtf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
  // Here a regular file stands where a folder is needed. The system has an error of its own for
  // that, and it has to be reported as NotFound like any other absent document.
  const auto through_file = confined.read("U1/content.rtf/content.rtf");
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(through_file.error().kind, FsErrorKind::NotFound);  // "not a folder", as a full resolution says
}

TEST(ConfinedSourcePath, BundleBehindASymlinkedFolderReads) {
  // A symlinked Documents folder: the caller names the bundle through the link.
  TempDir dir;
  dir.write("disk/docs/Novel.scriv/Files/Data/U1/content.rtf", "text");
  fs::create_directories(dir.path() / "home");
  fs::create_directory_symlink(dir.path() / "disk/docs", dir.path() / "home/Documents");
  const fs::path root = dir.path() / "home/Documents/Novel.scriv/Files/Data";
  // The root and the file are both named through the link, so both must be resolved before they
  // are compared. Resolving only one of them would make every document of such a bundle look as if
  // it lay outside.
  const auto r = confined_source_path(machine_file_system(), root / "U1/content.rtf", root);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), "text");
  EXPECT_EQ(confined_source_path(machine_file_system(), "U1/content.rtf", root).value(), "text");
}

TEST(PlainIdentifierValue, StringsWithoutWhiteSpaceUpTo64Characters) {
  // Tells characters from bytes: 64 two-byte letters fill 128 bytes and must pass, while 65 ASCII
  // letters must not.
  const std::string sixty_four_e_acute = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xC3\xA9";  // 128 bytes, 64 characters
    return s;
  }();
  // White space is judged by Unicode and not just by ASCII, and values that are not strings are
  // refused without being converted, so 42 fails. Some literals are split before "b" because a hex
  // escape takes in every hex digit that follows, and "\xA0b" would be read as a single escape.
  struct Case {
    Json value;
    bool plain;
  } cases[] = {
      {"abc-123", true},
      {std::string(64, 'a'), true},
      {sixty_four_e_acute, true},
      {"", false},
      {std::string(65, 'a'), false},
      {"a b", false},
      {"a\xC2\xA0"
       "b",
       false},  // U+00A0
      {"a\xE2\x80\xAF"
       "b",
       false},                   // U+202F
      {"a\xE3\x80\x80", false},  // U+3000
      {"\tab", false},
      {"a\xC2\x85", false},  // U+0085
      {"a\xE2\x80\x8B"
       "b",
       true},  // U+200B is not White_Space
      {42, false},
      {nullptr, false},
      {Json::object(), false},
      {Json::array({"a"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_identifier_value(c.value), c.plain) << c.value.dump();
}

}  // namespace
}  // namespace qc::readers
