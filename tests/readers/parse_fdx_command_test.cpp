/*
 * Invokes the `parse_fdx_file` command through a test desktop and compares the exact text of what
 * comes back. A test puts a screenplay in its own temporary folder with `write`, enters the path
 * in the watch registry with `watch`, then calls `run`, which lists events and the answer in
 * arrival order. The registry and the transition epoch live in the harness state, so a test
 * decides by its order of calls whether the command may read. The last test calls the guard
 * directly to reach lock states that a command run would not easily produce.
 */
#include "readers/commands/parse_fdx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/harness.h"
#include "core/watched_sources.h"
#include "testing/fake_file_system.h"

namespace qc::readers {
namespace {

namespace fs = std::filesystem;

struct FdxCommand : ::testing::Test {
  qc::testing::Harness h;
  fs::path dir;

  // The environment is a parameter so that a derived fixture can replace the file system; the
  // default keeps the fixture constructible by TEST_F. The random number and process id keep test
  // processes that run at the same time out of each other's folder.
  explicit FdxCommand(Env env = machine_env()) : h(true, std::move(env)) {
    register_fdx_commands(h.dispatcher);
    std::random_device rd;
    dir = fs::temp_directory_path() / ("qc-parse-fdx-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  // The error_code overload reports a failed removal instead of throwing, since an exception
  // leaving a destructor would end the whole test program.
  ~FdxCommand() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // What the watch registry holds once start_watching has run.
  void watch(const std::string& path, std::uint64_t owner_epoch) {
    WatcherEntry entry;
    entry.path = path;
    entry.owner_epoch = owner_epoch;
    // emplace leaves an existing entry alone: watching the same path again with another epoch
    // changes nothing. A test that needs a new epoch has to edit the entry itself.
    h.state.watchers.lock()->emplace(path, std::move(entry));
  }
  // Events and the answer in the order the web view receives them.
  std::vector<std::string> run(const std::string& path) {
    std::vector<std::string> seen;
    // The observer and the answer callback append to one list, which is what makes their relative
    // order testable.
    h.desktop.set_event_observer([&](const platform::EmittedEvent& e) {
      seen.push_back("event " + e.target + " " + e.event + " " + e.payload.dump());
    });
    bool done = false;
    h.desktop.invoke("parse_fdx_file", Json{{"path", path}}, "main", [&](platform::Answer a) {
      seen.push_back((a.ok ? "ok " : "err ") + a.value.dump());
      done = true;
    });
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a timeout the list lacks the answer, so the caller's comparison fails too.
    EXPECT_TRUE(h.desktop.run_until([&] { return done; }, std::chrono::seconds(10)));
    // The observer refers to the local list, so it has to be gone before this function returns.
    h.desktop.set_event_observer(nullptr);
    return seen;
  }
  // Builds the same text as the observer in `run`: target, event name, then the dumped payload.
  // The dumps are compared as text, so the order of the keys counts as well as their values.
  static std::string error_event(const std::string& path, const std::string& code, const std::string& message,
                                 std::uint64_t epoch) {
    return "event * watcher:error " +
           Json{{"path", path}, {"code", code}, {"message", message}, {"transition_epoch", epoch}}.dump();
  }
};

constexpr const char* kScreenplay =
    "<?xml version=\"1.0\"?><FinalDraft><Content><Paragraph Type=\"Scene Heading\" Number=\"1\"><Text>INT. HOUSE</Text>"
    "</Paragraph><Paragraph Type=\"Action\"><Text>Rain.</Text></Paragraph></Content><TitlePage><Content><Paragraph>"
    "<Text>RAIN</Text></Paragraph></Content></TitlePage></FinalDraft>";

// An exact one-element list also proves that success sends no event. The title comes first in the
// answer although the title page follows the content in the file, and the paragraph without a
// Number has no scene_number key.
TEST_F(FdxCommand, AnswersTheParseResultOfAWatchedScreenplay) {
  const std::string path = write("a.fdx", kScreenplay);
  watch(path, 0);
  EXPECT_EQ(run(path), std::vector<std::string>{
                           "ok {\"title\":\"RAIN\",\"paragraphs\":[{\"paragraph_type\":{\"type\":\"SceneHeading\"},"
                           "\"text\":\"INT. HOUSE\",\"scene_number\":\"1\"},{\"paragraph_type\":{\"type\":\"Action\"},"
                           "\"text\":\"Rain.\"}],\"parser_version\":\"3\"}"});
}

struct FakeDisk {
  std::shared_ptr<qc::testing::FakeFileSystem> fake = std::make_shared<qc::testing::FakeFileSystem>();
};
// Bases are constructed in the order listed, so FakeDisk must stay first: FdxCommand's constructor
// already receives `fake`.
struct FdxCommandOnFake : FakeDisk, FdxCommand {
  FdxCommandOnFake() : FdxCommand(qc::testing::env_with_file_system(fake)) {}
};

// The screenplay is read through the application's file system: one only the fake holds reads as
// it would on the disk, and the disk's own file of that name is never opened.
TEST_F(FdxCommandOnFake, ReadsThroughTheApplicationsFileSystem) {
  // The disk gets a malformed document under the same path, so a read that went past the fake
  // would answer with an error instead of the title.
  const std::string path = write("a.fdx", "<FinalDraft><Content></FinalDraft>");
  fake->write_file(path, kScreenplay);
  watch(path, 0);
  EXPECT_EQ(run(path).at(0).rfind("ok {\"title\":\"RAIN\"", 0), 0u);
}

TEST_F(FdxCommand, RefusesWithoutReadingWhenNotWatchedUnderThisTransition) {
  const std::string path = write("a.fdx", kScreenplay);
  EXPECT_EQ(run(path), std::vector<std::string>{"err \"not_watched: path is not a watched source\""});
  watch(path, 0);
  // Another spelling of the same file is read as the same manuscript: paths are made canonical as
  // every command reads them.
  EXPECT_EQ(run((dir / "." / "a.fdx").string()).at(0).rfind("ok ", 0), 0u);
  // The transition moves the state's epoch from 0 to 1 while the entry still carries 0, so a path
  // that was readable a moment ago is refused.
  ASSERT_TRUE(begin_account_transition(h.state).ok());
  EXPECT_EQ(run(path), std::vector<std::string>{"err \"watcher belongs to a different account transition\""});
  h.state.watchers.lock()->at(path).owner_epoch = 1;
  EXPECT_EQ(run(path).at(0).rfind("ok ", 0), 0u);
}

TEST_F(FdxCommand, ReadAndParseFailuresSendTheEventFirst) {
  struct Case {
    const char* name;
    std::string path;
    std::string code;
    std::string message;  // the event's message; the answer follows from it
    bool read_failure;
  };
  const std::string missing = (dir / "gone.fdx").string();
  const std::string large = write("large.fdx", "");
  // One byte over the cap: 50 * 1,048,576 = 52,428,800. Resizing gets there without building the
  // content in memory.
  fs::resize_file(large, 52'428'801);
  // The tag takes bytes 0 to 11 and "caf" 12 to 14, so the stray byte is at index 15, as the
  // message expects.
  const std::string not_utf8 = write("latin1.fdx", "<FinalDraft>caf\xE9</FinalDraft>");
  // The end tag starts at byte 21: 12 bytes of <FinalDraft> plus 9 of <Content>.
  const std::string mismatched = write("bad.fdx", "<FinalDraft><Content></FinalDraft>");
  const Case cases[] = {
      {"missing file", missing, "corrupt_fdx", "No such file or directory (os error 2)", true},
      {"too large", large, "source_too_large",
       "source file " + large + " is 52428801 bytes, exceeds the 52428800-byte cap", true},
      {"not UTF-8", not_utf8, "corrupt_fdx", "stream did not contain valid UTF-8: invalid byte sequence at index 15",
       true},
      {"mismatched end tag", mismatched, "corrupt_fdx",
       "XML parse error: end tag </FinalDraft> does not match the open element <Content> at byte 21", false},
  };
  for (const auto& c : cases) {
    watch(c.path, 0);
    // Only the answer to a failed read gains the prefix with the path; the event carries the bare
    // message, and a parse failure uses one text for both.
    const std::string answer = c.read_failure ? "Failed to read " + c.path + ": " + c.message : c.message;
    EXPECT_EQ(run(c.path),
              (std::vector<std::string>{error_event(c.path, c.code, c.message, 0), "err " + Json(answer).dump()}))
        << c.name;
  }
}

// Two transitions bring the epoch to 2, which tells the watch's epoch apart from a constant 0 in
// the payload.
TEST_F(FdxCommand, EventsCarryTheWatchEpoch) {
  ASSERT_TRUE(begin_account_transition(h.state).ok());
  ASSERT_TRUE(begin_account_transition(h.state).ok());
  const std::string path = (dir / "gone.fdx").string();
  watch(path, 2);
  const auto seen = run(path);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], error_event(path, "corrupt_fdx", "No such file or directory (os error 2)", 2));
}

TEST(WatchedSources, PoisonedRegistryAndGuardTexts) {
  AppState state;
  try {
    // The exception leaves this block while the lock is held, and that marks the registry as
    // poisoned. The guard then has to return an error rather than use what the failed holder left.
    auto lock = state.watchers.lock();
    throw std::runtime_error("a body failed while it held the registry");
  } catch (const std::runtime_error&) {
  }
  const auto poisoned = ensure_watched_for_transition(state, "/x.fdx");
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");

  AppState busy;
  // Held by this same thread during the call, so a guard that waited for the lock would hang here;
  // it has to give up at once with the busy text.
  auto held = busy.transition_epoch.lock();
  const auto answer = ensure_watched_for_transition(busy, "/x.fdx");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "account transition busy; try again");
}

}  // namespace
}  // namespace qc::readers
