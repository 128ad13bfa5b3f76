#pragma once
// One linked manuscript, as it lies on disk now, read into the units that sync works with:
// scenes of a Final Draft file, binder documents of a Scrivener project. A pure read: no store,
// no lock, no event; the unit texts are hashed and dropped here. Callable from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/records.h"
#include "readers/source_read.h"
#include "sync/sync_records.h"

namespace qc::sync {

inline constexpr std::size_t kMaxExcludedUnitIds = 500;
inline constexpr std::size_t kMaxExcludedUnitIdChars = 256;  // Unicode scalar values

inline constexpr const char* kScopeExceedsLimits = "source scope exceeds limits";
inline constexpr const char* kNoBundleDirectory = "Cannot determine bundle directory";
inline constexpr const char* kPreambleId = "fdx-preamble";
inline constexpr const char* kDocumentId = "fdx-document";
inline constexpr const char* kCutShortSceneMessage = "the screenplay file ends inside this scene";
inline constexpr const char* kEmptyContentMessage = "content.rtf is empty";
inline constexpr const char* kCutShortContentMessage = "content.rtf ends before its outer group closes";

// At most 500 excluded ids, each of 1 to 256 characters.
bool source_scope_within_limits(const SourceScope& scope);

// 64-bit FNV-1a of the text's bytes as 16 lower-case hex digits ("cbf29ce484222325" for "").
std::string content_hash(std::string_view text);
inline constexpr const char* kEmptyTextHash = "cbf29ce484222325";

inline constexpr const char* kMissingContentMessage = "content.rtf is missing";
inline constexpr const char* kMissingDataFolder = "Files/Data folder not found in the project";

// The unit's content file is gone while the store holds a text for it: the unit is unreadable,
// never an empty chapter.
bool lost_its_text(const ParsedUnit& unit, const std::optional<std::string>& accepted_hash);

// One span per line that holds anything but white space; a line's span covers all of it and
// every "\n" counts as one character of the offsets.
std::vector<ParagraphSpan> scrivener_paragraph_map(std::string_view text);

// The read, or the error of the whole read. A read that may lack units the manuscript holds
// (binder items the reader dropped, a truncated Final Draft file) comes back with `partial` set.
Result<ParsedSource> read_source_units(const std::string& path, const SourceScope& scope);
// The same over the given file system (tests pass one that marks cloud placeholders).
Result<ParsedSource> read_source_units(const std::string& path, const SourceScope& scope,
                                       const FileSystem& file_system);

}  // namespace qc::sync
