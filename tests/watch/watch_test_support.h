#pragma once
// Temp folders and small file helpers for the watch tests.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "kit/temp_folder.h"

namespace qc::watch::test {

using TempDir = qc::testing::TempFolder;

using qc::testing::write_file;

// Polls a condition for up to 3 s of real time.
inline bool eventually(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// Runs `body` in a forked child (for what only a child may do: enter a namespace, drop
// privileges) and answers its exit code, or -1 when it did not exit normally.
inline int exit_code_in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qc::watch::test
