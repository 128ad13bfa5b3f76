#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "devtool.h"
#include "diagnostics/crash.h"
#include "diagnostics/update_install.h"

int main(int argc, char** argv) {
  qc::diagnostics::install_crash_hook();  // first, as in the program
  // Taken before anything runs: after an update swaps the install folder in, this path names the
  // new build, while /proc/self/exe would name the deleted old one.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool restarted = false;
  const int code = qc::devtool::run(args, std::cin, &restarted);
  // Tests of the self-update ask the devtool to start again as the program does after an install.
  const char* exec_on_restart = std::getenv("QC_DEVTOOL_EXEC_ON_RESTART");
  if (code == 0 && restarted && exec_on_restart && std::string(exec_on_restart) == "1" && !self.empty()) {
    std::fflush(stdout);
    ::unsetenv("QC_DEVTOOL_EXEC_ON_RESTART");
    execv(self.c_str(), argv);
    std::perror("companion-devtool: restart");
    // As the program does: a build that cannot start gives its place back to the one it replaced.
    if (qc::diagnostics::restore_previous_build(std::filesystem::path(self).parent_path())) {
      std::puts("restored previous build");
    }
    return 1;
  }
  return code;
}
