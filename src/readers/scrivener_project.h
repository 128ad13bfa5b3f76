#pragma once
// Reading a Scrivener project: from a path (the bundle folder or its ".scrivx" file) to the
// binder and every document's plain text. No state, no locks; callable from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/result.h"
#include "readers/binder_watch.h"
#include "readers/scrivener_binder.h"
#include "readers/scrivener_paths.h"
#include "readers/source_read.h"
#include "readers/unreadable_unit.h"

namespace qc::readers {

// Every Scrivener read fails with an Error whose `code` is one of "permission_denied",
// "source_too_large", "invalid_source_segment", "source_path_not_confined", "cloud_placeholder",
// "multiple_scrivx", or empty for XML and structure failures; its `kind` is the failed file read's
// kind word (fs_error_kind_word), empty for the others.

// The code callers report a failed Scrivener read by: its own, or "corrupt_scrivx".
inline std::string scrivener_error_code(const Error& error) {
  return error.code.empty() ? std::string(kCorruptScrivx) : error.code;
}

// The ".scrivx" file itself; `has_extension_ignore_case` decides which a path is. What is there is
// looked at through `file_system`.
Result<std::filesystem::path> resolve_scrivener_project(const std::filesystem::path& path,
                                                        const FileSystem& file_system);

// Reads the binder file through the guarded read. Items that failed are named in `dropped`.
Result<BinderRead> read_scrivx_binder(const std::filesystem::path& scrivx);
Result<BinderRead> read_scrivx_binder(const std::filesystem::path& scrivx, const FileSystem& file_system);

struct BinderDocument {
  std::string title;
  // Empty when the item has no uuid, its content file (or a folder on the way) does not exist, or
  // the RTF does not convert; absent when the file could not be read (an UnreadableUnit names it).
  std::optional<std::string> content;
  std::vector<BinderDocument> children;
  std::optional<std::string> uuid;
  std::optional<std::string> item_type;
  std::optional<bool> include_in_compile;
  // Why `content` is empty although the file was read: the converter's error. Not part of the
  // JSON form; a sync must not take such a document for one that was emptied.
  std::optional<std::string> conversion_error;
};

struct ScrivenerParseResult {
  std::string title;
  std::vector<BinderDocument> documents;
  std::optional<std::string> cloud_sync_warning;
  // Met while reading, in binder order; not part of the JSON form (the command sends them as
  // events).
  std::vector<UnreadableUnit> unreadable_units;
  std::vector<DroppedBinderItem> dropped_items;  // binder items that could not be read at all
};

// Every item of the tree (trash and research included), each with its document text.
std::vector<BinderDocument> build_binder_documents(const std::vector<BinderItem>& items,
                                                   const std::filesystem::path& data_folder,
                                                   std::vector<UnreadableUnit>& unreadable);
std::vector<BinderDocument> build_binder_documents(const std::vector<BinderItem>& items,
                                                   const std::filesystem::path& data_folder,
                                                   std::vector<UnreadableUnit>& unreadable,
                                                   const FileSystem& file_system);

Result<ScrivenerParseResult> read_scrivener_project(const std::filesystem::path& path);
Result<ScrivenerParseResult> read_scrivener_project(const std::filesystem::path& path, const FileSystem& file_system);

// The watcher's binder snapshot of a bundle.
Result<std::vector<BinderWatchItem>> load_binder_for_watch(const std::filesystem::path& path,
                                                           const FileSystem& file_system = machine_file_system());

// The compact JSON text, written straight from the records into one buffer (absent optional keys
// left out, "children" always written), or the JSON writer's error text.
Expected<std::string, JsonWriteError> write_scrivener_parse_result_json(const ScrivenerParseResult& result);

// The same form as a JSON value, for callers that look into it rather than send it.
Json scrivener_parse_result_json(const ScrivenerParseResult& result);

}  // namespace qc::readers
