#pragma once
// The reader's rules for naming manuscript files: a Scrivener document's uuid is one plain path
// segment below the Data folder, Windows long-path spellings, and plain identifier values. The
// read itself is the one guarded read of the environment (env/guarded_read.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/json.h"
#include "env/guarded_read.h"

namespace qc::readers {

// data_folder / uuid / "content.rtf", or InvalidSourceSegment when the uuid is not one plain
// segment (empty, ".", "..", "/", "\", NUL, or a drive designator such as "C:").
Expected<std::filesystem::path, FsError> scene_content_path(const std::filesystem::path& data_folder,
                                                            std::string_view uuid);
// The same check alone, for a reader that names the file relative to the Data folder.
Expected<void, FsError> plain_source_segment(std::string_view uuid);

// The text without its long-path prefix ("\\?\UNC\server\..." back to "\\server\...", "\\?\C:\..."
// back to "C:\..."), removed byte-exactly; other texts come back unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// A JSON text of 1 to 64 Unicode scalar values without any White_Space character.
bool is_plain_identifier_value(const Json& value);

}  // namespace qc::readers
