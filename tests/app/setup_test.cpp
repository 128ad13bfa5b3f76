/*
 * Runs the application's start-up on a headless desktop and checks what it leaves on disk: the
 * data folder, the store file, their permissions and the removal of an old crash log. Most cases
 * set a data folder on the platform, assemble the application and then call setup_app, in that
 * order. The last one goes through run_application instead, where a command sent to the main
 * window ends the run from its own answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/application.h"
#include "core/start_instant.h"
#include "platform/headless/headless_platform.h"

namespace qc::app {
namespace {

namespace fs = std::filesystem;

fs::path temp_folder() {
  std::random_device rd;
  auto p = fs::temp_directory_path() / ("qc-setup-" + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

TEST(SetupHook, CreatesTheDataFolderRemovesALeftoverCrashLogAndFixesTheStartInstant) {
  const fs::path home = temp_folder();
  const fs::path folder = home / "deep" / "com.quenbrix.companion";
  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(folder);
  auto application = assemble(desktop);
  ASSERT_TRUE(setup_app(application->app));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(app_start_instant().has_value());
  std::ofstream(folder / "crash.log") << "x";
  // The first call had to create the folder before a log could be put there; this second one finds
  // the log and removes it.
  ASSERT_TRUE(setup_app(application->app));
  EXPECT_FALSE(fs::exists(folder / "crash.log"));
  fs::remove_all(home);
}

unsigned mode_of(const fs::path& p) {
  // lstat reports on a link itself and not its target. A missing path gives 0, which matches
  // neither expected mode.
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SetupHook, TheDataFolderAndTheStoreAreTheUsersAlone) {
  struct Case {
    const char* name;
    bool existing;  // left open to everyone by an earlier version
  };
  for (const Case c : {Case{"fresh", false}, Case{"existing", true}}) {
    const fs::path home = temp_folder();
    const fs::path folder = home / "com.quenbrix.companion";
    if (c.existing) {
      {
        // The inner scope ends the earlier run before the modes are loosened and the second run
        // opens the same store.
        platform::HeadlessPlatform first_run;
        first_run.set_app_data_dir(folder);
        auto earlier = assemble(first_run);
        ASSERT_TRUE(setup_app(earlier->app));
      }
      chmod(folder.c_str(), 0755);
      chmod((folder / "companion.sqlite3").c_str(), 0644);
    }
    platform::HeadlessPlatform desktop;
    desktop.set_app_data_dir(folder);
    auto application = assemble(desktop);
    ASSERT_TRUE(setup_app(application->app));
    EXPECT_EQ(mode_of(folder), 0700u) << c.name;
    EXPECT_EQ(mode_of(folder / "companion.sqlite3"), 0600u) << c.name;
    // The store opened on the file made for it.
    EXPECT_TRUE(*application->state.db.lock()) << c.name;
    EXPECT_GT(fs::file_size(folder / "companion.sqlite3"), 0u) << c.name;
    fs::remove_all(home);
  }
}

TEST(SetupHook, UsesTheCurrentFolderWhenTheDataFolderCannotBeResolved) {
  const fs::path home = temp_folder();
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back below. The checks between
  // are EXPECT, which carry on after a failure and so still reach that line.
  fs::current_path(home);
  std::ofstream("crash.log") << "x";
  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(std::nullopt);
  auto application = assemble(desktop);
  EXPECT_TRUE(setup_app(application->app));
  EXPECT_FALSE(fs::exists(home / "crash.log"));
  fs::current_path(before);
  fs::remove_all(home);
}

TEST(StartUp, RunsTheSetupHookAfterTheMainWindowExistsAndServesCommands) {
  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(temp_folder() / "com.quenbrix.companion");
  std::optional<platform::HeadlessWindow> main;
  std::optional<platform::Answer> answer;
  const int code = run_application(desktop, [&](Application&) {
    main = desktop.window("main");
    // Exiting inside the answer ends the run; without it run_application would have no reason to
    // return here.
    desktop.invoke("begin_account_transition", Json::object(), "main", [&](platform::Answer a) {
      answer = std::move(a);
      desktop.exit(0);
    });
  });
  EXPECT_EQ(code, 0);
  // The configured window: 480 x 760, never smaller than 400 x 600.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->desc.title, "Quenbrix Companion");
  EXPECT_EQ(main->desc.url, "index.html");
  EXPECT_EQ(std::make_pair(main->desc.width, main->desc.height), std::make_pair(480, 760));
  EXPECT_EQ(main->desc.min_width, 400);
  EXPECT_EQ(main->desc.min_height, 600);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value.dump(), R"({"previousEpoch":0,"currentEpoch":1})");
  fs::remove_all(desktop.app_data_dir()->parent_path());
}

}  // namespace
}  // namespace qc::app
