#pragma once
// Temporary folders and small file helpers for the diagnostics tests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/process.h"
#include "kit/temp_folder.h"
#include "store/store_test_support.h"

namespace qc::diagnostics::testing {

// The shared kit (child processes, the devtool) answers under this namespace too.
using namespace ::qc::testing;

// Real files in a fresh folder per test, as the store's tests make them.
using store::testing::TempFolder;

using ::qc::testing::read_file;
using ::qc::testing::write_file;

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace qc::diagnostics::testing
