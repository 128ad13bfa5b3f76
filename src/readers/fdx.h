#pragma once
// The Final Draft reader: one forward pass of the XML pull reader over a screenplay's text into
// its title and its paragraphs, and their JSON form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/result.h"
#include "env/file_system.h"
#include "readers/out_of_line.h"

namespace qc::readers {

enum class FdxParagraphKind : std::uint8_t {
  SceneHeading,
  Action,
  Character,
  Dialogue,
  Parenthetical,
  Transition,
  Shot,
  Unknown
};

struct FdxParagraphType {
  FdxParagraphKind kind = FdxParagraphKind::Unknown;
  OutOfLine<std::string> value;  // the "Type" text that selected Unknown; absent for the other kinds
  bool operator==(const FdxParagraphType&) const = default;
};

// The kind that a "Type" attribute text selects (exact, case-sensitive).
FdxParagraphType fdx_paragraph_type_of(std::string_view type_text);

// The texts of a paragraph's script notes, in order. Nearly every paragraph has none, and none
// is held as absent, so two empty lists compare equal.
class FdxScriptNotes {
 public:
  FdxScriptNotes() = default;
  FdxScriptNotes(std::vector<std::string> notes) {  // NOLINT: implicit on purpose
    if (!notes.empty()) notes_ = std::move(notes);
  }
  std::size_t size() const { return notes_ ? notes_->size() : 0; }
  bool empty() const { return !notes_; }
  const std::string* begin() const { return notes_ ? notes_->data() : nullptr; }
  const std::string* end() const { return begin() + size(); }
  const std::string& operator[](std::size_t i) const { return (*notes_)[i]; }
  bool operator==(const FdxScriptNotes&) const = default;

 private:
  OutOfLine<std::vector<std::string>> notes_;
};

// A screenplay holds one of these per paragraph, so it holds in line only what every paragraph
// has (its text, kind and marks); what few paragraphs carry lives out of line.
struct FdxParagraph {
  std::string text;
  FdxParagraphType paragraph_type;
  OutOfLine<std::string> scene_number;
  OutOfLine<std::string> paragraph_id;
  OutOfLine<std::string> revision_id;
  FdxScriptNotes script_notes;
  bool dual_dialogue : 1 = false;
  bool starts_new_page : 1 = false;
  bool revised : 1 = false;
  bool operator==(const FdxParagraph&) const = default;
};

struct FdxParseResult {
  std::string title;
  std::vector<FdxParagraph> paragraphs;
  std::string parser_version = "3";
  // The input ended before the document did (elements still open, or no root element at all).
  // What was read is kept, but it may lack scenes that the file holds; whoever turns missing
  // scenes into deletions must refuse a truncated read. Not part of the JSON form.
  bool truncated = false;
};

// The title and paragraphs of a screenplay's XML text, or one error text beginning
// "XML parse error: ", "Text decode error: ", "XML character reference error: " or
// "XML reference decode error: ". An error discards everything read.
Result<FdxParseResult> read_fdx_document(std::string_view xml);

// read_source_file, then read_fdx_document; a read failure is
// "Failed to read <path>: <the read error's text>".
Result<FdxParseResult> read_fdx_file(const std::filesystem::path& path,
                                     const FileSystem& file_system = machine_file_system());

// The compact JSON text, written straight from the records into one buffer (FdxParagraph leaves
// absent and false marks out), or the JSON writer's error text (text that is not UTF-8, possible
// only for input that did not come through read_source_file).
using qc::JsonWriteError;
Expected<std::string, JsonWriteError> write_fdx_parse_result_json(const FdxParseResult& result);
Expected<std::string, JsonWriteError> serialize_fdx_parse_result(FdxParseResult result);

// The codes of write_fdx_document_json's failures: its XML (the text read_fdx_document gives, which
// the watcher reports as a corrupt screenplay), or the JSON writer's error.
inline constexpr const char* kFdxParseFailed = "corrupt_fdx";
inline constexpr const char* kFdxWriteFailed = "json_write";

// read_fdx_document and then write_fdx_parse_result_json, byte for byte, with each paragraph
// written as soon as it is read, so that the paragraphs are never all held at once.
Result<std::string> write_fdx_document_json(std::string_view xml);

// The same form as a JSON value, for callers that look into it rather than send it.
Json fdx_parse_result_json(const FdxParseResult& result);

}  // namespace qc::readers
