// Where the tests find the shared corpus of files written by other programs.
//
// The corpus lives beside the checkout (`../shared/corpus`), not in it, so a user's clone has
// none. Every test that reads it goes through here and skips, naming the missing folder, rather
// than failing on a file-system exception far from the cause.
#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace qc::testing {

// The corpus folder, or one of its entries (`corpus_path("fdx")`); the path may not exist.
inline std::filesystem::path corpus_path(std::string_view entry = {}) {
  std::filesystem::path root = std::filesystem::path(QC_SOURCE_DIR) / ".." / "shared" / "corpus";
  return entry.empty() ? root : root / entry;
}

inline bool corpus_present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace qc::testing

// Skips the current test when `path` (from corpus_path) is missing, saying which.
#define QC_SKIP_WITHOUT_CORPUS(path)                                                                               \
  do {                                                                                                             \
    if (!::qc::testing::corpus_present(path)) GTEST_SKIP() << "no shared corpus at " << (path).lexically_normal(); \
  } while (false)
