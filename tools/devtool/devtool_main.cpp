#include <iostream>

#include "devtool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qc::devtool::run(args, std::cin);
}
