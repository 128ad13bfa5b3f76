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
#include "readers/binder_watch.h"
#include "readers/scrivener_binder.h"
#include "readers/source_read.h"
#include "readers/unreadable_unit.h"

namespace qc::readers {

// The failure of any Scrivener read. `code` is one of "permission_denied", "source_too_large",
// "invalid_source_segment", "source_path_not_confined", "cloud_placeholder", "multiple_scrivx";
// absent for XML and structure failures, which callers report as "corrupt_scrivx".
struct ScrivenerProjectError {
  std::string message;
  std::optional<std::string> code;
  std::optional<FsErrorKind> error_kind;  // of a failed file read only
};

inline constexpr const char* kCorruptScrivx = "corrupt_scrivx";

// The ".scrivx" file itself; `has_extension_ignore_case` decides which a path is. What is there is
// looked at through `file_system`.
Expected<std::filesystem::path, ScrivenerProjectError> resolve_scrivener_project(const std::filesystem::path& path,
                                                                                 const FileSystem& file_system);

// Reads the binder file through the guarded read. Items that failed are named in `dropped`.
Expected<BinderRead, ScrivenerProjectError> read_scrivx_binder(const std::filesystem::path& scrivx);
Expected<BinderRead, ScrivenerProjectError> read_scrivx_binder(const std::filesystem::path& scrivx,
                                                               const FileSystem& file_system);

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

Expected<ScrivenerParseResult, ScrivenerProjectError> read_scrivener_project(const std::filesystem::path& path);
Expected<ScrivenerParseResult, ScrivenerProjectError> read_scrivener_project(const std::filesystem::path& path,
                                                                             const FileSystem& file_system);

// The watcher's binder snapshot of a bundle.
Expected<std::vector<BinderWatchItem>, ScrivenerProjectError> load_binder_for_watch(
    const std::filesystem::path& path, const FileSystem& file_system = machine_file_system());

// The compact JSON text, written straight from the records into one buffer (absent optional keys
// left out, "children" always written), or the JSON writer's error text.
Expected<std::string, JsonWriteError> write_scrivener_parse_result_json(const ScrivenerParseResult& result);

// The same form as a JSON value, for callers that look into it rather than send it.
Json scrivener_parse_result_json(const ScrivenerParseResult& result);

}  // namespace qc::readers
