#include <iostream>

#include "devtool.h"
#include "diagnostics/crash.h"

int main(int argc, char** argv) {
  qc::diagnostics::install_crash_hook();  // first, as in the program
  std::vector<std::string> args(argv + 1, argv + argc);
  return qc::devtool::run(args, std::cin);
}
