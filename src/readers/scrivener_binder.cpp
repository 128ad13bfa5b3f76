/*
 * Pulls XML events one at a time to build a tree of items, then sorts the tree's text items by
 * scope. The parser is mutually recursive: run hands each top-level item to read_child, which
 * calls read_item, which calls read_child again for nested items. They all advance one reader, so
 * each call must consume its own item through the end tag before its caller reads on. The two tree
 * walks at the end are complementary: given the same flags, a text item with a UUID outside the
 * trash lands in exactly one of their lists.
 */
#include "readers/scrivener_binder.h"

#include <algorithm>

#include "common/log.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "readers/xml_pull.h"

namespace qc::readers {

namespace {

constexpr std::string_view kLogTarget = "quenbrix_companion::commands::parsers::scrivener";

// The Type attribute comes from the user's file: a log line names it only when it is a word of the
// form the writing application uses (Text, Folder, DraftFolder...), never free text the file holds.
std::string type_log_word(std::string_view type) {
  constexpr std::size_t kLongestType = 32;
  const bool word = !type.empty() && type.size() <= kLongestType && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  return word ? std::string(type) : "other";
}

// Text that is only white space counts as absent, so a value returned from here is never an empty
// string.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const auto t = trim_unicode_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

class BinderParser {
 public:
  explicit BinderParser(std::string_view text) : reader_(text, options()) {}

  Result<BinderRead> run() {
    std::optional<std::string_view> root;
    bool root_closed = false;
    bool inside_binder = false;
    while (true) {
      const XmlEvent ev = reader_.next();
      switch (ev.kind) {
        case XmlEventKind::Start:
          if (!root) root = ev.name;
          if (ev.name == "Binder") {
            inside_binder = true;
          } else if (ev.name == "BinderItem" && inside_binder) {
            // Nested items never show up in this loop, because read_child consumes an item
            // together with all its descendants. That is why the level here is always 1. A dropped
            // item still returns true, and the walk goes on with its next sibling.
            if (!read_child(ev, 1, result_.items, "skipping BinderItem")) {
              return fail("XML parse error: " + reader_.error());
            }
          }
          break;
        case XmlEventKind::End:
          if (ev.name == "Binder") inside_binder = false;
          if (root && ev.name == *root) root_closed = true;
          break;
        case XmlEventKind::Eof:
          // The root is the first start tag met. Text without any start tag leaves it unset and
          // gives an empty binder, not an error.
          if (root && !root_closed) return fail("corrupt_scrivx: unterminated document");
          return std::move(result_);
        case XmlEventKind::Error:
          return fail("XML parse error: " + reader_.error());
        default:
          break;  // empty elements, text, CDATA, comments, declarations, instructions, DTD
      }
    }
  }

 private:
  static XmlReaderOptions options() {
    XmlReaderOptions o;
    // With this set, an Error event does not by itself mean the reader has stopped, so read_child
    // also asks failed() while it skips a dropped item.
    o.continue_after_mismatched_end_tag = true;
    return o;
  }

  // Reads the item whose start tag `start` the reader has just given, at nesting level `level`
  // (1 for a top-level item), and appends it to `out`; a failed item is dropped with its subtree
  // and logged. Returns false only when the reader cannot go on at all.
  bool read_child(const XmlEvent& start, std::size_t level, std::vector<BinderItem>& out, std::string_view warning) {
    const std::string item_type(find_xml_attribute(start, "Type").value_or(""));
    std::optional<std::string> uuid;
    if (auto attr = find_xml_attribute(start, "UUID")) uuid = trimmed_or_none(*attr);
    // Taken while the item's start tag is the newest open one, so this depth includes the item
    // itself and one less is its parent's. If it is 4, the skipping loop below runs until the
    // depth falls to 3.
    const std::size_t item_depth = reader_.depth();
    std::string error;
    // Bounds the recursion, as each nesting level adds a read_child and a read_item call to the
    // stack. Level 200 is still read; an item at level 201 is refused before any of its content is
    // read, and the loop below skips it.
    if (level > kMaxBinderItemDepth) {
      error = "binder items nested deeper than " + std::to_string(kMaxBinderItemDepth) + " levels";
    } else {
      BinderItem item;
      item.item_type = item_type;
      item.uuid = uuid;
      item.offset = start.offset;
      // The item joins its parent's list only once it is complete. On failure it is discarded
      // along with the children it had already gathered, but drops recorded among its descendants
      // stay in the result, ahead of its own record.
      if (read_item(item, level, error)) {
        out.push_back(std::move(item));
        return true;
      }
    }
    if (log_enabled()) {
      log_record(
          LogLevel::Warn, kLogTarget,
          std::string(warning) + " type=" + type_log_word(item_type) + " err_len=" + std::to_string(error.size()));
    }
    result_.dropped.push_back(DroppedBinderItem{uuid, item_type, error, level == 1, start.offset});
    // What is left of the failed item is not read into anything: its subtree goes with it.
    // An item that broke the markup itself (a lone "&", a bad attribute) costs only that item, at
    // whatever level it sits: reading goes on after its end tag, inside its parent, so a bad
    // chapter title never takes the whole Draft folder with it.
    auto recovered = [&] { return reader_.resume_after_element("BinderItem", start.offset, item_depth - 1); };
    if (reader_.failed()) return recovered();
    while (reader_.depth() >= item_depth) {
      const XmlEvent ev = reader_.next();
      if (ev.kind == XmlEventKind::Eof) break;
      if (ev.kind == XmlEventKind::Error && reader_.failed()) return recovered();
    }
    return !reader_.failed();
  }

  // Expects the reader just past the item's start tag and returns true once the matching end tag
  // is consumed. Text is gathered in one buffer that is emptied at the start and end of each
  // simple element, so a field gets only the text that directly precedes its end tag.
  bool read_item(BinderItem& item, std::size_t level, std::string& error) {
    std::size_t depth = 0;
    std::string_view current;
    std::string buffer;
    bool in_children = false, in_metadata = false;
    std::string decoded, decode_error;
    while (true) {
      const XmlEvent ev = reader_.next();
      switch (ev.kind) {
        case XmlEventKind::Start:
          if (ev.name == "BinderItem" && in_children) {
            // False means the reader could not recover, so this item fails too and the failure
            // passes up through every open level. A child that was merely dropped returns true,
            // and this item keeps its other children.
            if (!read_child(ev, level + 1, item.children, "skipping child BinderItem")) {
              error = "XML parse error in BinderItem: " + reader_.error();
              return false;
            }
          } else if (ev.name == "Children") {
            in_children = true;
          } else if (ev.name == "MetaData") {
            in_metadata = true;
          } else {
            current = ev.name;
            buffer.clear();
            ++depth;
          }
          break;
        case XmlEventKind::Text:
          decoded.clear();
          // Text and references arrive as separate events and are joined here: "Tom &amp; Ann"
          // comes as "Tom ", amp and " Ann", and the buffer ends as "Tom & Ann". Trimming waits
          // for the end tag so that these inner spaces survive. A piece that cannot be decoded is
          // left out.
          if (decode_xml_text(ev.content, decoded, decode_error)) buffer += decoded;
          break;
        case XmlEventKind::Reference:
          if (auto c = predefined_xml_entity(ev.name)) {
            buffer += *c;
          } else if (!ev.name.empty() && ev.name[0] == '#') {
            char32_t code_point = 0;
            if (decode_xml_char_ref(ev.name, code_point, decode_error)) utf8_append(buffer, code_point);
          } else {
            // An entity that is not predefined is put back as it was written, so "&foo;" stays
            // "&foo;" in a title.
            buffer += '&';
            buffer += ev.name;
            buffer += ';';
          }
          break;
        case XmlEventKind::End:
          if (ev.name == "Children") {
            in_children = false;
          } else if (ev.name == "MetaData") {
            in_metadata = false;
          } else if (ev.name == "BinderItem") {
            // Nested items have their end tags consumed by their own calls, so this one closes the
            // item being read.
            return true;
          } else if (depth >= 1) {
            // A blank element changes nothing: an empty UUID element leaves the UUID from the
            // start tag in place.
            if (auto text = trimmed_or_none(buffer)) {
              if (current == "UUID") {
                item.uuid = std::move(*text);
              } else if (current == "Title") {
                item.title = std::move(*text);
              } else if (current == "IncludeInCompile" && in_metadata) {
                // The comparison is exact, so "No" and "yes" both give false, while a missing or
                // blank element keeps the default of true.
                item.include_in_compile = *text == "Yes";
              }
            }
            buffer.clear();
            current = {};
            --depth;
          }
          break;
        case XmlEventKind::Eof:
          return true;  // the top-level walk reports the unterminated document
        case XmlEventKind::Error:
          error = "XML parse error in BinderItem: " + reader_.error();
          return false;
        default:
          break;
      }
    }
  }

  XmlPullReader reader_;
  // Drops at any level are added here directly. run moves the whole result out, so a parser object
  // serves for one run.
  BinderRead result_;
};

}  // namespace

Result<BinderRead> parse_scrivx_binder(std::string_view text) { return BinderParser(text).run(); }

bool is_text_item_type(std::string_view t) { return ascii_iequals(t, "Text"); }
bool is_trash_folder_type(std::string_view t) { return ascii_iequals(t, "TrashFolder"); }
bool is_research_folder_type(std::string_view t) { return ascii_iequals(t, "ResearchFolder"); }

void flatten_binder_text_items(const std::vector<BinderItem>& items, const std::vector<std::string>& parent_path,
                               bool include_research, bool include_non_compile, bool in_research,
                               std::vector<BinderTextItem>& out) {
  for (const auto& item : items) {
    // Skips the whole subtree, so text items kept below a trash folder are not listed either.
    if (is_trash_folder_type(item.item_type)) continue;
    const bool research_folder = is_research_folder_type(item.item_type);
    if (research_folder && !include_research) continue;
    // Each item extends its own copy, so siblings do not see each other's titles. A scene in
    // "Chapter 1" under "Draft" gets Draft, Chapter 1, Scene; an item without a title adds an
    // empty string.
    std::vector<std::string> path = parent_path;
    path.push_back(item.title);
    const bool item_in_research = in_research || research_folder;
    // Inside research the compile flag is not consulted: once research is included, its text items
    // are listed even when marked as left out of the compile.
    if (is_text_item_type(item.item_type) && item.uuid &&
        (item_in_research || include_non_compile || item.include_in_compile)) {
      out.push_back(BinderTextItem{*item.uuid, path, item.title, item.item_type, item.include_in_compile, item.offset});
    }
    // Children are visited even when the item itself was not listed, since folders and text items
    // alike can hold text items.
    flatten_binder_text_items(item.children, path, include_research, include_non_compile, item_in_research, out);
  }
}

void collect_set_aside_items(const std::vector<BinderItem>& items, bool include_research, bool include_non_compile,
                             bool in_research, std::vector<SetAsideUnit>& out) {
  for (const auto& item : items) {
    if (is_trash_folder_type(item.item_type)) continue;
    const bool text = is_text_item_type(item.item_type) && item.uuid.has_value();
    // Once inside a research folder, everything below stays research, and only include_research
    // decides. The compile setting is not looked at, so an item is never set aside for both
    // reasons.
    if (in_research) {
      if (text && !include_research) out.push_back(SetAsideUnit{*item.uuid, item.title, "research"});
      collect_set_aside_items(item.children, include_research, include_non_compile, true, out);
    } else {
      if (text && !include_non_compile && !item.include_in_compile) {
        out.push_back(SetAsideUnit{*item.uuid, item.title, "not_in_compile"});
      }
      collect_set_aside_items(item.children, include_research, include_non_compile,
                              is_research_folder_type(item.item_type), out);
    }
  }
}

// Children are held by value, so this copies the whole tree and the two share nothing.
std::vector<BinderItem> clone_binder_items(const std::vector<BinderItem>& items) { return items; }

}  // namespace qc::readers
