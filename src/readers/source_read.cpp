/*
 * Checks that a uuid is one path segment before building a content path from it, and tests or
 * rewrites other path and identifier texts.
 */
#include "readers/source_read.h"

#include "common/unicode_text.h"

namespace qc::readers {

namespace fs = std::filesystem;

Expected<void, FsError> plain_source_segment(std::string_view uuid) {
  // On Windows, joining a path that names another drive drops the folder on the left, so "C:x"
  // would leave the Data folder.
  const bool drive_designator =
      uuid.size() >= 2 && uuid[1] == ':' && ((uuid[0] >= 'A' && uuid[0] <= 'Z') || (uuid[0] >= 'a' && uuid[0] <= 'z'));
  // The explicit length 3 keeps the NUL in the set, which a plain literal would end at.
  if (uuid.empty() || uuid == "." || uuid == ".." ||
      uuid.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || drive_designator)
    return FsError::from_source_error(InvalidSourceSegment{std::string(uuid)});
  return {};
}

Expected<fs::path, FsError> scene_content_path(const fs::path& data_folder, std::string_view uuid) {
  if (auto plain = plain_source_segment(uuid); !plain.ok()) return std::move(plain).take_error();
  return data_folder / fs::path(std::string(uuid)) / "content.rtf";
}

std::string strip_verbatim_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

bool is_plain_identifier_value(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  const auto length = utf8_length(text);
  if (!length || *length == 0 || *length > 64) return false;
  // One piece rules out inner space as in "a b"; the size comparison rules out outer space as in "
  // a".
  return split_unicode_white_space(text).size() == 1 && trim_unicode_white_space(text).size() == text.size();
}

}  // namespace qc::readers
