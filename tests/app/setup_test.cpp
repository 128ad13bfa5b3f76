#include <gtest/gtest.h>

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
  ASSERT_TRUE(setup_app(application->app));
  EXPECT_FALSE(fs::exists(folder / "crash.log"));
  fs::remove_all(home);
}

TEST(SetupHook, UsesTheCurrentFolderWhenTheDataFolderCannotBeResolved) {
  const fs::path home = temp_folder();
  const fs::path before = fs::current_path();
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
  bool main_existed = false;
  std::optional<platform::Answer> answer;
  const int code = run_application(desktop, [&](Application&) {
    main_existed = desktop.has_window("main");
    desktop.invoke("begin_account_transition", Json::object(), "main", [&](platform::Answer a) {
      answer = std::move(a);
      desktop.exit(0);
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(main_existed);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value.dump(), R"({"previousEpoch":0,"currentEpoch":1})");
  fs::remove_all(desktop.app_data_dir()->parent_path());
}

}  // namespace
}  // namespace qc::app
