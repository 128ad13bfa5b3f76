#pragma once
// A forward-only XML pull reader for the two manuscript formats (Final Draft screenplays and
// Scrivener binders).
//
// Why our own reader and not libxml2 or expat: both resolve the predefined and character
// references inside text and attribute values before we see them, expat rejects undeclared named
// references such as "&nbsp;" outright and libxml2 either substitutes or drops them, and both
// process the document type declaration (internal subsets, entity declarations, in libxml2's case
// external entities unless every option is set right). Our readers must see names and attribute
// values exactly as written, keep undeclared references as written, and never act on a DTD. This
// reader does no DTD processing at all, never expands a reference and only ever looks at the
// bytes it was given.
//
// What it reports, one event per call of next():
// - Start, End and Empty (a self-closing tag, reported once and not expanded) with the raw name;
//   Start and Empty also give their raw attribute area, read with attributes().
// - Text: the raw character data between markup, never trimmed. References split text: "a&amp;b"
//   is Text "a", Reference "amp", Text "b". decode_xml_text() gives the UTF-8 text with XML
//   line-end normalisation (CR LF and lone CR become LF).
// - Reference: the text between "&" and ";" ("amp", "#65", "#x41", "nbsp"), never expanded.
// - CData, Comment, Declaration (<?xml ...?>), ProcessingInstruction, DocType: their inner text.
//   Comment contents are not validated.
// - Eof once the input is used up; depth() then tells whether elements were still open.
// - Error: malformed markup, an end tag that does not match the innermost open start tag (or has
//   none), an "&" that does not begin a complete reference, markup cut off by the end of input,
//   or nesting deeper than the configured bound. After an error every further call returns Error.
//
// A UTF-8 byte-order mark at the very start is skipped. Whitespace between an end tag's name and
// its ">" is ignored. The reader holds views into the caller's input, which must outlive it and
// every event it hands out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qc::readers {

enum class XmlEventKind {
  Start,
  End,
  Empty,
  Text,
  CData,
  Comment,
  Declaration,
  ProcessingInstruction,
  DocType,
  Reference,
  Eof,
  Error,
};

// One attribute as written: name and value are the exact bytes (value without its quotes; no
// reference in it is resolved, nothing is trimmed).
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

enum class XmlAttributeStatus { Ok, Malformed, End };

// Iterates the attribute area of a Start or Empty event in document order. A malformed attribute
// (a name without "=", a value without quotes, "=" without a name) is reported as Malformed and
// skipped, and iteration goes on after it. Repeated names are reported as they come; callers that
// want the first occurrence use find_xml_attribute or keep their own record.
class XmlAttributeIterator {
 public:
  explicit XmlAttributeIterator(std::string_view area) : area_(area) {}
  XmlAttributeStatus next(XmlAttribute& out);

 private:
  std::string_view area_;
  std::size_t pos_ = 0;
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start, End, Empty: the element name as written. Reference: the text between "&" and ";".
  // ProcessingInstruction: the target.
  std::string_view name;
  // Text: the raw character data. CData, Comment: the inner text. Declaration,
  // ProcessingInstruction, DocType: everything between the markup's opening and closing
  // delimiters. Start, Empty: the attribute area after the name. Error: empty.
  std::string_view content;
  std::size_t offset = 0;  // byte offset of the event's first byte in the input

  XmlAttributeIterator attributes() const { return XmlAttributeIterator(content); }
};

struct XmlReaderOptions {
  // Open elements allowed at once; a deeper start tag is an error. Bounds memory and any
  // recursive walk over the events.
  std::size_t max_depth = 512;
  // A mismatched end tag is reported as an Error that closes the innermost open element, and
  // later calls read on (every other error stays final). The Scrivener binder reader drops the
  // one item that holds such a tag and keeps its siblings.
  bool continue_after_mismatched_end_tag = false;
};

class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view input, XmlReaderOptions options = {});

  XmlEvent next();

  // Number of open elements after the last event (an Empty tag opens none).
  std::size_t depth() const { return open_.size(); }
  // The description of the error after an Error event ("" before any error).
  const std::string& error() const { return error_; }
  // Whether an error has ended the reading for good (see continue_after_mismatched_end_tag).
  bool failed() const { return failed_; }

  // After an error inside the element `name` whose start tag began at `start` with `depth_before`
  // elements open around it: moves on past that element's end tag, found by counting its own
  // start and end tags in the raw text, and clears the error. False (reading stays failed) when
  // the element never ends.
  bool resume_after_element(std::string_view name, std::size_t start, std::size_t depth_before);

 private:
  XmlEvent fail(std::size_t offset, std::string message);
  XmlEvent read_markup();
  XmlEvent read_tag(std::size_t start);
  XmlEvent read_end_tag(std::size_t start);
  XmlEvent read_bang(std::size_t start);
  XmlEvent read_question(std::size_t start);

  std::string_view in_;
  std::size_t pos_ = 0;
  XmlReaderOptions options_;
  std::vector<std::string_view> open_;
  std::string error_;
  bool failed_ = false;
  bool done_ = false;
};

// The first well-formed attribute of that name (compared whole and case-sensitively).
std::optional<std::string_view> find_xml_attribute(const XmlEvent& event, std::string_view name);

// Appends raw character data (Text or CData content) to `out` as UTF-8 with CR LF and lone CR
// turned into LF. Returns false, with a reason in `error`, when the bytes are not valid UTF-8.
bool decode_xml_text(std::string_view raw, std::string& out, std::string& error);

// The character of one of the five predefined entities ("lt", "gt", "amp", "apos", "quot").
std::optional<char> predefined_xml_entity(std::string_view name);

// For a Reference name that begins with "#": the character of a decimal ("#65") or hexadecimal
// ("#x41") character reference. False with a reason when the digits are malformed or the value is
// not a character XML allows.
bool decode_xml_char_ref(std::string_view name, char32_t& out, std::string& error);

}  // namespace qc::readers
