#include "readers/fdx.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "common/large_buffers.h"
#include "common/utf8.h"
#include "readers/source_read.h"
#include "readers/xml_pull.h"

namespace qc::readers {

namespace {

constexpr std::array<std::pair<std::string_view, FdxParagraphKind>, 7> kTypeNames{{
    {"Scene Heading", FdxParagraphKind::SceneHeading},
    {"Action", FdxParagraphKind::Action},
    {"Character", FdxParagraphKind::Character},
    {"Dialogue", FdxParagraphKind::Dialogue},
    {"Parenthetical", FdxParagraphKind::Parenthetical},
    {"Transition", FdxParagraphKind::Transition},
    {"Shot", FdxParagraphKind::Shot},
}};

std::string_view json_name(FdxParagraphKind kind) {
  switch (kind) {
    case FdxParagraphKind::SceneHeading:
      return "SceneHeading";
    case FdxParagraphKind::Action:
      return "Action";
    case FdxParagraphKind::Character:
      return "Character";
    case FdxParagraphKind::Dialogue:
      return "Dialogue";
    case FdxParagraphKind::Parenthetical:
      return "Parenthetical";
    case FdxParagraphKind::Transition:
      return "Transition";
    case FdxParagraphKind::Shot:
      return "Shot";
    case FdxParagraphKind::Unknown:
      break;
  }
  return "Unknown";
}

bool is_true_flag(std::string_view v) { return v == "1" || ascii_iequals(v, "true") || ascii_iequals(v, "yes"); }

// Calls f(k, value) for the first well-formed occurrence on the tag of each of `names` (k its
// place there), until f returns false. Every other attribute is passed over without being kept,
// so a tag with any number of them (hostile or generated markup can carry hundreds of thousands)
// is read in one linear pass; a real export's runs and paragraphs carry a dozen layout attributes
// that the reader never looks at. A name is told apart by its length and first byte before its
// bytes are compared.
template <std::size_t N, class F>
void for_each_wanted_attribute(const XmlEvent& ev, const std::array<std::string_view, N>& names, F&& f) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  XmlAttributeIterator it = ev.attributes();
  XmlAttribute attr;
  for (XmlAttributeStatus s; (s = it.next(attr)) != XmlAttributeStatus::End;) {
    if (s != XmlAttributeStatus::Ok) continue;
    for (std::size_t k = 0; k < N; ++k) {
      const std::string_view want = names[k];
      if (attr.name.size() != want.size() || attr.name[0] != want[0] || (seen >> k & 1u) || attr.name != want) continue;
      seen |= 1u << k;
      if (!f(k, attr.value)) return;
      break;
    }
  }
}

constexpr std::array<std::string_view, 2> kRunAttributes{"Revised", "RevisionID"};
constexpr std::array<std::string_view, 5> kParagraphAttributes{"id", "Type", "Number", "RevisionID", "StartsNewPage"};

struct ParagraphContent {
  std::string& text;  // one of the walk's buffers, cleared and reused for every paragraph
  bool revised = false;
  std::vector<std::string> script_notes;
  bool dual_wrapper = false;  // the paragraph only wrapped a dual-dialogue block
};

// Where the walk hands the paragraphs it has finished, in document order, when they are not all
// kept: the answer writer takes them one block at a time and they are gone again at once.
class FdxParagraphSink {
 public:
  virtual ~FdxParagraphSink() = default;
  virtual void take(const std::vector<FdxParagraph>& paragraphs) = 0;
};

// The walks of the document, a dual-dialogue block and a paragraph, each over the one reader.
// None recurses beyond paragraph -> block -> paragraph, and the reader bounds element nesting.
class FdxWalk {
 public:
  explicit FdxWalk(std::string_view xml, FdxParagraphSink* sink = nullptr) : xml_(xml), reader_(xml), sink_(sink) {}

  Result<FdxParseResult> run();

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  bool fail_xml() { return fail("XML parse error: " + reader_.error()); }
  bool append_text(std::string_view raw, std::string& target);
  bool append_reference(std::string_view name, std::string& target);
  bool read_content(ParagraphContent& out, std::vector<FdxParagraph>* dual_out);
  bool read_dual_dialogue(std::vector<FdxParagraph>& out);
  bool read_paragraph(const XmlEvent& start, bool dual, std::vector<FdxParagraph>& out, bool allow_wrapper);

  // Paragraph texts are gathered run by run into a buffer kept across paragraphs (one for
  // paragraphs and one for those of a dual-dialogue block inside them) and copied out at their
  // exact size: a text grown in place reallocates several times and keeps up to half again as
  // much room as it fills.
  std::string& text_buffer(bool dual) {
    std::string& buffer = text_buffers_[dual ? 1 : 0];
    buffer.clear();
    return buffer;
  }

  // The paragraphs of the last top-level element go to the sink, if there is one.
  void hand_over(std::vector<FdxParagraph>& paragraphs) {
    if (!sink_) return;
    sink_->take(paragraphs);
    paragraphs.clear();
  }

  std::string_view xml_;
  XmlPullReader reader_;
  FdxParagraphSink* sink_;
  std::string error_;
  std::array<std::string, 2> text_buffers_;
};

bool FdxWalk::append_text(std::string_view raw, std::string& target) {
  std::string reason;
  if (!decode_xml_text(raw, target, reason)) return fail("Text decode error: " + reason);
  return true;
}

bool FdxWalk::append_reference(std::string_view name, std::string& target) {
  if (!name.empty() && name[0] == '#') {
    char32_t c = 0;
    std::string reason;
    if (!decode_xml_char_ref(name, c, reason)) return fail("XML character reference error: " + reason);
    utf8_append(target, c);
    return true;
  }
  if (const auto c = predefined_xml_entity(name)) {
    target += *c;
    return true;
  }
  if (!utf8_valid(name)) return fail("XML reference decode error: the name of a reference is not valid UTF-8");
  // Undeclared entities stay as written: there is no DTD to give them a meaning.
  target += '&';
  target += name;
  target += ';';
  return true;
}

bool FdxWalk::read_content(ParagraphContent& out, std::vector<FdxParagraph>* dual_out) {
  std::size_t depth = 0;          // 0 directly inside the paragraph
  bool first_child_seen = false;  // for the dual-dialogue wrapper
  bool in_text = false;           // inside a "Text" child of the paragraph
  bool in_note = false;           // inside a "ScriptNote" child
  bool note_collect = false;      // inside a "Text" somewhere in the note
  std::string note;
  for (;;) {
    const XmlEvent ev = reader_.next();
    switch (ev.kind) {
      case XmlEventKind::Error:
        return fail_xml();
      case XmlEventKind::Eof:
        return true;
      case XmlEventKind::Start:
        if (depth == 0) {
          if (!first_child_seen && dual_out && ev.name == "DualDialogue") {
            // Final Draft wraps each dual-dialogue block in a paragraph of its own; the block's
            // paragraphs stand in the wrapper's place. The block reads its own end tag.
            first_child_seen = true;
            if (!read_dual_dialogue(*dual_out)) return false;
            out.dual_wrapper = true;
            continue;
          }
          first_child_seen = true;
          if (ev.name == "Text") {
            in_text = true;
            if (!out.revised) {
              for_each_wanted_attribute(ev, kRunAttributes, [&](std::size_t k, std::string_view value) {
                if ((k == 0 && is_true_flag(value)) || k == 1) {
                  out.revised = true;
                  return false;
                }
                return true;
              });
            }
          } else if (ev.name == "ScriptNote") {
            in_note = true;
            note_collect = false;
            note.clear();
          }
        } else if (in_note && ev.name == "Text") {
          note_collect = true;
        }
        ++depth;
        break;
      case XmlEventKind::Empty:
        if (depth == 0) first_child_seen = true;
        break;
      case XmlEventKind::End:
        if (depth == 0) return true;  // the paragraph's own end tag
        --depth;
        if (in_note && ev.name == "Text") note_collect = false;
        if (depth == 0) {
          if (in_note) out.script_notes.push_back(std::move(note));
          note.clear();
          in_note = note_collect = in_text = false;
        }
        break;
      case XmlEventKind::Text:
        if (in_text && depth == 1) {
          if (!append_text(ev.content, out.text)) return false;
        } else if (note_collect) {
          if (!append_text(ev.content, note)) return false;
        }
        break;
      case XmlEventKind::Reference:
        if (in_text && depth == 1) {
          if (!append_reference(ev.name, out.text)) return false;
        } else if (note_collect) {
          if (!append_reference(ev.name, note)) return false;
        }
        break;
      default:
        break;  // CDATA, comments, declarations, processing instructions, document types
    }
  }
}

bool FdxWalk::read_dual_dialogue(std::vector<FdxParagraph>& out) {
  std::vector<FdxParagraph> block;
  std::size_t depth = 0;
  for (bool done = false; !done;) {
    const XmlEvent ev = reader_.next();
    switch (ev.kind) {
      case XmlEventKind::Error:
        return fail_xml();
      case XmlEventKind::Eof:
        done = true;
        break;
      case XmlEventKind::Start:
        if (depth == 0 && ev.name == "Paragraph") {
          if (!read_paragraph(ev, true, block, false)) return false;
        } else {
          ++depth;
        }
        break;
      case XmlEventKind::End:
        if (depth == 0) {
          done = true;
        } else {
          --depth;
        }
        break;
      default:
        break;
    }
  }
  for (auto& p : block) out.push_back(std::move(p));
  return true;
}

bool FdxWalk::read_paragraph(const XmlEvent& start, bool dual, std::vector<FdxParagraph>& out, bool allow_wrapper) {
  FdxParagraph p;
  std::string_view type_text;
  for_each_wanted_attribute(start, kParagraphAttributes, [&](std::size_t k, std::string_view value) {
    switch (k) {
      case 0:
        p.paragraph_id = std::string(value);
        break;
      case 1:
        type_text = value;
        break;
      case 2:
        p.scene_number = std::string(value);
        break;
      case 3:
        p.revision_id = std::string(value);
        break;
      default:
        p.starts_new_page = is_true_flag(value);
        break;
    }
    return true;
  });
  std::vector<FdxParagraph> dual_paragraphs;
  ParagraphContent content{text_buffer(dual)};
  if (!read_content(content, allow_wrapper ? &dual_paragraphs : nullptr)) return false;
  if (content.dual_wrapper) {
    for (auto& d : dual_paragraphs) out.push_back(std::move(d));
    return true;
  }
  p.paragraph_type = fdx_paragraph_type_of(type_text);
  p.text = std::string(content.text);
  p.dual_dialogue = dual;
  p.revised = p.revision_id.has_value() || content.revised;
  p.script_notes = std::move(content.script_notes);
  out.push_back(std::move(p));
  return true;
}

Result<FdxParseResult> FdxWalk::run() {
  FdxParseResult result;
  // Sized once from a count of start tags (never fewer than the paragraphs), so that the list
  // is not grown by copying: that copy held both lists at once at the peak of a large read.
  if (!sink_) {
    std::size_t tags = 0;
    for (std::size_t at = xml_.find("<Paragraph"); at != std::string_view::npos; at = xml_.find("<Paragraph", at + 10))
      ++tags;
    result.paragraphs.reserve(tags);
  }
  std::size_t depth = 0;
  bool in_content = false, content_seen = false, in_title_page = false, root_seen = false;
  std::size_t header_footer_depth = 0;  // depth inside a title page's HeaderAndFooter, 0 outside
  for (;;) {
    const XmlEvent ev = reader_.next();
    switch (ev.kind) {
      case XmlEventKind::Error:
        fail_xml();
        return qc::fail(std::move(error_));
      case XmlEventKind::Eof:
        result.truncated = reader_.depth() > 0 || !root_seen;
        return result;
      case XmlEventKind::Empty:
        root_seen = true;
        break;
      case XmlEventKind::Start:
        root_seen = true;
        if (ev.name == "Content" && depth == 1 && !content_seen) {
          in_content = content_seen = true;
          ++depth;
        } else if (ev.name == "DualDialogue" && depth == 2 && in_content) {
          if (!read_dual_dialogue(result.paragraphs)) return qc::fail(std::move(error_));
          hand_over(result.paragraphs);
        } else if (ev.name == "Paragraph" && depth == 2 && in_content) {
          if (!read_paragraph(ev, false, result.paragraphs, true)) return qc::fail(std::move(error_));
          hand_over(result.paragraphs);
        } else if (ev.name == "Paragraph" && in_title_page && result.title.empty() && header_footer_depth == 0) {
          // The page-number header of a real title page reads "."; only the page's own
          // paragraphs can give the title.
          ParagraphContent content{text_buffer(false)};
          if (!read_content(content, nullptr)) return qc::fail(std::move(error_));
          result.title = content.text;
        } else {
          if (ev.name == "TitlePage") in_title_page = true;
          ++depth;
          if (ev.name == "HeaderAndFooter" && in_title_page && header_footer_depth == 0) header_footer_depth = depth;
        }
        break;
      case XmlEventKind::End:
        if (ev.name == "Content" && depth == 2 && in_content) in_content = false;
        if (ev.name == "TitlePage") in_title_page = false;
        if (ev.name == "HeaderAndFooter" && depth == header_footer_depth) header_footer_depth = 0;
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
}

}  // namespace

FdxParagraphType fdx_paragraph_type_of(std::string_view type_text) {
  for (const auto& [name, kind] : kTypeNames) {
    if (name == type_text) return {kind, std::nullopt};
  }
  return {FdxParagraphKind::Unknown, std::string(type_text)};
}

Result<FdxParseResult> read_fdx_document(std::string_view xml) { return FdxWalk(xml).run(); }

Result<FdxParseResult> read_fdx_file(const std::filesystem::path& path, const FileSystem& file_system) {
  auto text = read_source_file(file_system, path);
  if (!text.ok()) return qc::fail("Failed to read " + utf8_lossy(path.native()) + ": " + text.error().message);
  return read_fdx_document(text.value());
}

namespace {

// A paragraph's keys and marks at their longest, to size the buffer once: growing a buffer of
// this size by doubling would hold the old and the new one at the peak of a large answer.
constexpr std::size_t kParagraphOverhead = 160;

std::size_t written_size_bound(const FdxParagraph& p) {
  std::size_t n = kParagraphOverhead + p.text.size();
  if (p.paragraph_type.value) n += p.paragraph_type.value->size();
  if (p.scene_number) n += p.scene_number->size();
  if (p.paragraph_id) n += p.paragraph_id->size();
  if (p.revision_id) n += p.revision_id->size();
  for (const auto& note : p.script_notes) n += note.size() + 3;
  return n;
}

void write_paragraph(JsonTextWriter& w, const FdxParagraph& p) {
  w.raw("{\"paragraph_type\":{\"type\":\"");
  w.raw(json_name(p.paragraph_type.kind));
  if (p.paragraph_type.kind == FdxParagraphKind::Unknown) {
    w.raw("\",\"value\":");
    w.string(p.paragraph_type.value ? std::string_view(*p.paragraph_type.value) : std::string_view());
    w.raw("},\"text\":");
  } else {
    w.raw("\"},\"text\":");
  }
  w.string(p.text);
  if (p.scene_number) {
    w.raw(",\"scene_number\":");
    w.string(*p.scene_number);
  }
  if (p.paragraph_id) {
    w.raw(",\"paragraph_id\":");
    w.string(*p.paragraph_id);
  }
  if (p.dual_dialogue) w.raw(",\"dual_dialogue\":true");
  if (p.starts_new_page) w.raw(",\"starts_new_page\":true");
  if (p.revision_id) {
    w.raw(",\"revision_id\":");
    w.string(*p.revision_id);
  }
  if (p.revised) w.raw(",\"revised\":true");
  if (!p.script_notes.empty()) {
    w.raw(",\"script_notes\":[");
    for (std::size_t i = 0; i < p.script_notes.size(); ++i) {
      if (i) w.raw(',');
      w.string(p.script_notes[i]);
    }
    w.raw(']');
  }
  w.raw('}');
}

void write_answer_head(JsonTextWriter& w, const FdxParseResult& result) {
  w.raw("{\"title\":");
  w.string(result.title);
  w.raw(",\"paragraphs\":[");
}

void write_answer_tail(JsonTextWriter& w, const FdxParseResult& result) {
  w.raw("],\"parser_version\":");
  w.string(result.parser_version);
  w.raw('}');
}

// Writes each paragraph as the walk finishes it, so that the screenplay is never held as records
// beside its text and its answer.
class AnswerSink final : public FdxParagraphSink {
 public:
  explicit AnswerSink(std::string& out) : writer_(out) {}
  void take(const std::vector<FdxParagraph>& paragraphs) override {
    for (const auto& p : paragraphs) {
      if (written_++) writer_.raw(',');
      write_paragraph(writer_, p);
    }
  }
  JsonTextWriter& writer() { return writer_; }

 private:
  JsonTextWriter writer_;
  std::size_t written_ = 0;
};

}  // namespace

Expected<std::string, JsonWriteError> write_fdx_parse_result_json(const FdxParseResult& result) {
  std::size_t estimate = 64 + result.title.size();
  for (const auto& p : result.paragraphs) estimate += written_size_bound(p);
  std::string out;
  out.reserve(estimate);
  JsonTextWriter w(out);
  write_answer_head(w, result);
  for (std::size_t i = 0; i < result.paragraphs.size(); ++i) {
    if (i) w.raw(',');
    write_paragraph(w, result.paragraphs[i]);
  }
  write_answer_tail(w, result);
  if (!w.ok()) return JsonWriteError{w.error()};
  return out;
}

Result<std::string> write_fdx_document_json(std::string_view xml) {
  std::string out;
  // The answer of a real screenplay is well below its XML, whose attributes it leaves out, so
  // room for the whole input is seldom outgrown; pages of it never written are never touched.
  reserve_large(out, xml.size() + 64);
  AnswerSink sink(out);
  auto parsed = FdxWalk(xml, &sink).run();
  if (!parsed.ok()) return qc::fail(std::move(parsed).error(), kFdxParseFailed);
  // The title is known only at the end (the title page follows the content), so the head goes in
  // front of the written paragraphs, in place; its failure is the one met first, as it is written
  // first.
  std::string head;
  JsonTextWriter head_writer(head);
  write_answer_head(head_writer, parsed.value());
  if (!head_writer.ok()) return qc::fail(head_writer.error(), kFdxWriteFailed);
  JsonTextWriter& w = sink.writer();
  write_answer_tail(w, parsed.value());
  if (!w.ok()) return qc::fail(w.error(), kFdxWriteFailed);
  out.insert(0, head);
  return out;
}

Expected<std::string, JsonWriteError> serialize_fdx_parse_result(FdxParseResult result) {
  return write_fdx_parse_result_json(result);
}

Json fdx_parse_result_json(const FdxParseResult& result) {
  auto text = write_fdx_parse_result_json(result);
  if (!text.ok()) throw std::invalid_argument(text.error().text);
  return Json::parse(text.value());
}

}  // namespace qc::readers
