#pragma once
// A test with companion-devtool and a data folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/devtool.h"

namespace qc::testing {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
};

class Devtool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("qc-devtool");
    data_home_ = folder_->path() / "data";
    fs::create_directories(data_home_);
  }
  void TearDown() override { folder_.reset(); }

  // `with_stderr` folds the error stream into `out`, after what the tool printed.
  Outcome run(const std::vector<std::string>& args, const std::string& stdin_text = "", bool with_stderr = false) {
    DevtoolOptions options;
    options.stdin_text = stdin_text;
    options.err = with_stderr ? Stderr::WithOutput : Stderr::Drop;
    const DevtoolRun r = run_devtool(data_home_, args, options);
    return Outcome{r.status, r.out};
  }

  std::optional<TempFolder> folder_;
  fs::path data_home_;
};

}  // namespace qc::testing
