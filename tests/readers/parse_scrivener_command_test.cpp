/*
 * Exercises the `parse_scrivener_project` command from invocation to answer, on bundles built in a
 * temporary folder or in a fake file system. A bundle must be entered in the watch registry under
 * the current transition epoch before `run` can get a project back. Failures come in two kinds:
 * one that stops the whole read gives an event and then an error, while an unreadable document
 * gives an event and the project is still answered. Events and answers are flattened to strings
 * and compared in order.
 */
#include "readers/commands/parse_scrivener.h"

#include <gtest/gtest.h>

#include <map>

#include "core/harness.h"
#include "readers/scriv_fixture.h"
#include "testing/fake_file_system.h"

namespace qc::readers {
namespace {

using namespace qc::readers::testing;

struct ScrivenerCommand : ::testing::Test {
  qc::testing::Harness h;
  TempFolder dir;

  // Registering here means the command exists before any test body invokes it. The environment
  // parameter lets the derived fixture below pass its fake disk.
  explicit ScrivenerCommand(Env env = machine_env()) : h(true, std::move(env)) {
    register_scrivener_commands(h.dispatcher);
  }

  void watch(const std::string& path, std::uint64_t owner_epoch) {
    WatcherEntry entry;
    entry.path = path;
    entry.owner_epoch = owner_epoch;
    // The path string is the key, so tests pass the same `bundle.string()` here and to `run`. An
    // entry that already exists is not replaced.
    h.state.watchers.lock()->emplace(path, std::move(entry));
  }
  // Events and the answer in the order the web view receives them.
  std::vector<std::string> run(const std::string& path) {
    std::vector<std::string> seen;
    h.desktop.set_event_observer([&](const platform::EmittedEvent& e) {
      seen.push_back("event " + e.target + " " + e.event + " " + e.payload.dump());
    });
    // The answer may arrive after invoke returns, so the desktop is run until the callback sets
    // this flag or ten seconds pass.
    bool done = false;
    h.desktop.invoke("parse_scrivener_project", Json{{"path", path}}, "main", [&](platform::Answer a) {
      seen.push_back((a.ok ? "ok " : "err ") + a.value.dump());
      done = true;
    });
    EXPECT_TRUE(h.desktop.run_until([&] { return done; }, std::chrono::seconds(10)));
    // Detached before returning because the callback writes to the local `seen`.
    h.desktop.set_event_observer(nullptr);
    return seen;
  }
  // The epoch passed here is the one the test gave to `watch`, so comparing the whole string also
  // checks that the event belongs to the right transition.
  static std::string error_event(const std::string& path, const std::string& code, const std::string& message,
                                 std::uint64_t epoch) {
    return "event * watcher:error " +
           Json{{"path", path}, {"code", code}, {"message", message}, {"transition_epoch", epoch}}.dump();
  }
};

// The accented letter arrives two ways, as UTF-8 in the binder title and as the escape \'e9 in the
// RTF, and both must come out as the same character. The draft folder has no document file and
// answers with empty content, and only the child marked so is left out of the compile.
TEST_F(ScrivenerCommand, AnswersTheProjectOfAWatchedBundle) {
  const auto bundle =
      make_bundle(dir.path(), "Novel",
                  scrivx(binder_item("D", "DraftFolder", "Draft",
                                     children(binder_item("A", "Text", "Caf\u00E9", not_in_compile())))),
                  std::map<std::string, std::string>{{"A", cocoa_rtf("Un caf\\'e9.")}});
  watch(bundle.string(), 0);
  EXPECT_EQ(run(bundle.string()),
            std::vector<std::string>{
                R"(ok {"title":"Novel","documents":[{"title":"Draft","content":"","children":[{"title":"Café",)"
                R"("content":"Un café.","children":[],"uuid":"A","item_type":"Text","include_in_compile":false}],)"
                R"("uuid":"D","item_type":"DraftFolder","include_in_compile":true}]})"});
}

struct FakeDisk {
  std::shared_ptr<qc::testing::FakeFileSystem> fake = std::make_shared<qc::testing::FakeFileSystem>();
};
// FakeDisk comes before ScrivenerCommand because bases are built in that order and the second
// one's constructor argument reads `fake`.
struct ScrivenerCommandOnFake : FakeDisk, ScrivenerCommand {
  ScrivenerCommandOnFake() : ScrivenerCommand(qc::testing::env_with_file_system(fake)) {}
};

// The project is read through the application's file system, found .scrivx and documents alike:
// a bundle that only the fake holds reads as it would on the disk.
TEST_F(ScrivenerCommandOnFake, ReadsThroughTheApplicationsFileSystem) {
  // This path is not created on the disk, so a single lookup outside the fake would fail the test.
  const fs::path bundle = dir.path() / "Novel.scriv";
  fake->write_file(bundle / "Novel.scrivx", scrivx(binder_item("A", "Text", "One")));
  // The folder name under Files/Data is the binder item's id, which is how document A gets its
  // content.
  fake->write_file(bundle / "Files" / "Data" / "A" / "content.rtf", cocoa_rtf("On the fake."));
  watch(bundle.string(), 0);
  EXPECT_EQ(run(bundle.string()),
            std::vector<std::string>{R"(ok {"title":"Novel","documents":[{"title":"One","content":"On the fake.",)"
                                     R"("children":[],"uuid":"A","item_type":"Text","include_in_compile":true}]})"});
}

// The bundle itself is well formed, so the errors can only come from the watch check, and the
// one-element lists show that a refusal sends no event.
TEST_F(ScrivenerCommand, RefusesBeforeReadingWhenNotWatchedUnderThisTransition) {
  const auto bundle = make_bundle(dir.path(), "Novel", scrivx(""), std::map<std::string, std::string>{});
  EXPECT_EQ(run(bundle.string()), std::vector<std::string>{"err \"not_watched: path is not a watched source\""});
  watch(bundle.string(), 0);
  // Started after the watch, so the entry stays at epoch 0 while the state has moved on.
  ASSERT_TRUE(begin_account_transition(h.state).ok());
  EXPECT_EQ(run(bundle.string()),
            std::vector<std::string>{"err \"watcher belongs to a different account transition\""});
}

// The event's message and the answer are the same text here, with no prefix added to the answer.
TEST_F(ScrivenerCommand, FailuresOfTheWholeReadSendOneEventFirst) {
  fs::create_directories(dir.path() / "empty.scriv");
  // Two candidates are refused with a code of their own rather than one being picked.
  write_file(dir.path() / "two.scriv" / "a.scrivx", scrivx(""));
  write_file(dir.path() / "two.scriv" / "b.scrivx", scrivx(""));
  const auto broken =
      make_bundle(dir.path(), "Broken", "<ScrivenerProject><Binder>", std::map<std::string, std::string>{});
  struct Case {
    std::string path;
    std::string code;
    std::string message;
  };
  const std::string d = dir.path().string();
  const Case cases[] = {
      {d + "/empty.scriv", "corrupt_scrivx", "No .scrivx file found in " + d + "/empty.scriv"},
      {d + "/two.scriv", "multiple_scrivx", "2 .scrivx files found in " + d + "/two.scriv"},
      {broken.string(), "corrupt_scrivx", "corrupt_scrivx: unterminated document"},
      {d + "/gone.SCRIVX", "corrupt_scrivx", "File not found: " + d + "/gone.SCRIVX"},
  };
  // Every case has its own path, so each `watch` adds a fresh entry and one case cannot affect the
  // next.
  for (const auto& c : cases) {
    watch(c.path, 0);
    EXPECT_EQ(run(c.path),
              (std::vector<std::string>{error_event(c.path, c.code, c.message, 0), "err " + Json(c.message).dump()}));
  }
}

TEST_F(ScrivenerCommand, UnreadableDocumentsAreEventsAndTheAnswerStillComes) {
  ASSERT_TRUE(begin_account_transition(h.state).ok());
  // Four documents, four outcomes: GOOD reads, the id ".." is refused as a path segment, RAW holds
  // a byte that is not valid UTF-8, and MISSING has no file at all.
  const auto bundle =
      make_bundle(dir.path(), "Novel",
                  scrivx(binder_item("GOOD", "Text", "Good") + binder_item("..", "Text", "Dots") +
                         binder_item("RAW", "Text", "Raw") + binder_item("MISSING", "Text", "Missing")),
                  std::map<std::string, std::string>{{"GOOD", cocoa_rtf("ok")}, {"RAW", "{\\rtf1 \xE9}"}});
  const std::string path = bundle.string();
  watch(path, 1);
  const auto seen = run(path);
  // Two events and one answer: the missing file is not reported. The size is asserted first
  // because the lines below index into the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0],
            error_event(path, "invalid_source_segment", "source path segment .. is not a single normal component", 1));
  // Only the start of the payload is compared, up to the code; the message that follows is left
  // open.
  EXPECT_EQ(
      seen[1].rfind("event * watcher:error {\"path\":" + Json(path).dump() + ",\"code\":\"source_unreadable\"", 0), 0u)
      << seen[1];
  // A document that failed has no content key, while the missing one has an empty string. That
  // difference lets the receiver tell "could not be read" from "nothing written yet".
  EXPECT_EQ(seen[2], R"(ok {"title":"Novel","documents":[{"title":"Good","content":"ok","children":[],"uuid":"GOOD",)"
                     R"("item_type":"Text","include_in_compile":true},{"title":"Dots","children":[],"uuid":"..",)"
                     R"("item_type":"Text","include_in_compile":true},{"title":"Raw","children":[],"uuid":"RAW",)"
                     R"("item_type":"Text","include_in_compile":true},{"title":"Missing","content":"","children":[],)"
                     R"("uuid":"MISSING","item_type":"Text","include_in_compile":true}]})");
}

}  // namespace
}  // namespace qc::readers
