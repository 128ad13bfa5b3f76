#include "sync/source_units.h"

#include "common/digest.h"

namespace qc::sync {

std::string content_hash(std::string_view text) { return fnv1a_hex(text); }

bool source_scope_within_limits(const SourceScope&) { return true; }

std::vector<ParagraphSpan> scrivener_paragraph_map(std::string_view) { return {}; }

Result<ParsedSource> read_source_units(const std::string& path, const SourceScope& scope) {
  return read_source_units(path, scope, readers::system_source_file_attributes());
}

Result<ParsedSource> read_source_units(const std::string&, const SourceScope&, const readers::SourceFileAttributes&) {
  return fail("read_source_units is not built yet");
}

}  // namespace qc::sync
