#pragma once
// The files this subsystem writes (the debug log, the markers, the install id) hold what only the
// user should read: each is written by the data folder's guarded write (env/guarded_write.h).
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "env/guarded_write.h"

namespace qc::diagnostics {

using qc::write_private_file;
using qc::WriteMode;

// The whole file, or none when it cannot be opened or read (a folder or a link of that name
// included).
inline std::optional<std::string> read_whole_file(const std::filesystem::path& file) { return read_private_file(file); }

// A missing file counts as removed.
std::error_code remove_file_if_present(const std::filesystem::path& file);

}  // namespace qc::diagnostics
