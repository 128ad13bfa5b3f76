// Panics stopped at the command and task boundaries reach the one hook, with the place where the
// invariant broke, and end only the command or task.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "common/panic.h"
#include "core/harness.h"
#include "core/task_pool.h"
#include "platform/headless/headless_platform.h"

namespace qc {
namespace {

// The hook is set from a plain function pointer, which cannot capture, so what it records lives at
// namespace scope. The list outlives each test and has no lock of its own: a test that panics on
// another thread has to wait for that thread before it reads.
std::vector<std::string> seen;
// Stores "message@file:line" with the folders cut from the file, so "/src/a.cpp" is kept as
// "a.cpp". For a path without a slash, rfind answers npos, and npos + 1 wraps to 0, which keeps
// the whole name.
void remember(const PanicInfo& info) {
  seen.push_back(std::string(info.message) + "@" +
                 std::string(info.file).substr(std::string(info.file).rfind('/') + 1) + ":" +
                 std::to_string(info.line));
}

class PanicBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    set_panic_hook(&remember);
  }
  void TearDown() override { set_panic_hook(nullptr); }
};

TEST_F(PanicBoundary, AsyncCommandAnswersTheFailedTaskTextAndTheHookSeesThePanic) {
  testing::Harness h(false);
  // Taken here and handed to the panic, so the expected line is this one and not the line of the
  // lambda.
  const auto where = qc::SourceLocation::current();
  h.dispatcher.bind("check_update_for_channel",
                    [&](App&, std::string) -> Reply { panic("attempt to add with overflow", where); });
  EXPECT_EQ(h.line("check_update_for_channel", Json{{"channel", "stable"}}),
            R"(err "task check_update_for_channel panicked with message \"attempt to add with overflow\"")");
  EXPECT_EQ(seen, (std::vector<std::string>{"attempt to add with overflow@panic_boundary_test.cpp:" +
                                            std::to_string(where.line())}));
}

TEST_F(PanicBoundary, TaskPoolReportsWhatEscapesAndKeepsRunning) {
  // With one thread the tasks run in order, so once the third has set the promise, both throwing
  // tasks have ended and the hook has recorded them.
  TaskPool pool(1);
  std::promise<void> after;
  pool.spawn([] { throw std::out_of_range("vector index out of bounds"); });
  pool.spawn([] { throw 42; });
  pool.spawn([&] { after.set_value(); });
  after.get_future().wait();
  ASSERT_EQ(seen.size(), 2u);
  // A match at position 0 means "starts with". The line number is left open because it belongs to
  // task_pool.cpp and moves with edits there.
  EXPECT_EQ(seen[0].rfind("vector index out of bounds@task_pool.cpp:", 0), 0u) << seen[0];
  // The thrown int is no std::exception and has no text to report, hence the fixed message.
  EXPECT_EQ(seen[1].rfind("Unknown panic@task_pool.cpp:", 0), 0u) << seen[1];
}

TEST_F(PanicBoundary, GuardedThreadEntryEndsOnlyThatThread) {
  // The guard has to sit inside the thread function: an exception that leaves it would call
  // std::terminate and end the whole test program.
  std::thread t([] { run_guarded([] { panic("already borrowed"); }); });
  t.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("already borrowed@panic_boundary_test.cpp:", 0), 0u);
}

TEST_F(PanicBoundary, InterfaceThreadTaskReportsWhatEscapesAndTheLoopGoesOn) {
  platform::HeadlessPlatform desktop;
  std::vector<std::string> ran;
  const auto where = qc::SourceLocation::current();
  // The exit code comes from the third task, so run returns 0 only if the loop got past the two
  // tasks that threw.
  const int code = desktop.run([&] {
    desktop.post_to_ui([&] { panic("already mutably borrowed", where); });
    desktop.post_to_ui([] { throw std::runtime_error("not a panic"); });
    desktop.post_to_ui([&] {
      ran.push_back("after");
      desktop.exit(0);
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"after"}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "already mutably borrowed@panic_boundary_test.cpp:" + std::to_string(where.line()));
  // A plain exception carries no source location, so the report names the file that caught it,
  // unlike the panic above.
  EXPECT_EQ(seen[1].rfind("not a panic@headless_platform.cpp:", 0), 0u) << seen[1];

  // The same between steps of a test that runs the tasks itself.
  seen.clear();
  desktop.post_to_ui([] { panic("cannot move state from Destroyed"); });
  desktop.post_to_ui([&] { ran.push_back("pending"); });
  // A task that panicked still counts as run.
  EXPECT_EQ(desktop.run_pending(), 2u);
  EXPECT_EQ(ran.back(), "pending");
  ASSERT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace qc
