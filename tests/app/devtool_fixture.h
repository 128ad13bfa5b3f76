#pragma once
// companion-devtool run as a test would run it: the built binary with its own data folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qc::testing {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
};

class Devtool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    data_home_ = fs::temp_directory_path() / ("qc-devtool-" + std::to_string(rd()));
    fs::create_directories(data_home_);
  }
  void TearDown() override { fs::remove_all(data_home_); }

  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // `with_stderr` folds the error stream into `out`, after what the tool printed.
  Outcome run(const std::vector<std::string>& args, const std::string& stdin_text = "", bool with_stderr = false) {
    const fs::path input = data_home_ / "stdin.txt";
    std::ofstream(input) << stdin_text;
    std::string cmd = "XDG_DATA_HOME=" + quote(data_home_.string()) + " " + QC_BINARY_DIR "/companion-devtool";
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " < " + quote(input.string()) + (with_stderr ? " 2>&1" : " 2>/dev/null");
    Outcome r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  fs::path data_home_;
};

}  // namespace qc::testing
