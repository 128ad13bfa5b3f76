#pragma once
// The files this subsystem writes (the debug log, the markers, the install id) hold what only the
// user should read: each is created 0600, in a data folder created 0700.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qc::diagnostics {

enum class WriteMode { Replace, Append };

// One open, one write of all the bytes, one close. Append puts the bytes at the file's end in a
// single write, so lines of different threads and processes never interleave.
std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes, WriteMode mode);

// The whole file, or none when it cannot be opened or read (a folder of that name included).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// A missing file counts as removed.
std::error_code remove_file_if_present(const std::filesystem::path& file);

}  // namespace qc::diagnostics
