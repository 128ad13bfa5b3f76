#pragma once
// The Scrivener binder: the outline of a project's documents and folders, kept in the bundle's
// ".scrivx" XML file. Reading it into a tree, and dividing its text items into those a sync reads
// and those its scope sets aside. No state, no locks; callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace qc::readers {

struct BinderItem {
  std::string title;      // trimmed text of the "Title" element; empty when there is none
  std::string item_type;  // the "Type" attribute as written; empty when absent
  std::vector<BinderItem> children;
  // The "UUID" attribute of the item's start tag (trimmed), replaced by a non-empty "UUID" child
  // element where a file has one.
  std::optional<std::string> uuid;
  bool include_in_compile = true;  // false only for a MetaData/IncludeInCompile text other than "Yes"
  std::size_t offset = 0;          // of its start tag in the .scrivx text: its place in reading order
};

// An item that could not be read: it is left out of the tree together with its whole subtree.
// Its identity is known when its start tag carried a UUID attribute. A sync must treat such a
// binder as incomplete, never as one whose missing documents were deleted.
struct DroppedBinderItem {
  std::optional<std::string> uuid;
  std::string item_type;
  std::string error;
  bool top_level = false;
  std::size_t offset = 0;  // of its start tag, as for a read item
};

struct BinderRead {
  std::vector<BinderItem> items;  // the binder's top-level items in file order
  std::vector<DroppedBinderItem> dropped;
};

// Binder items nested deeper than this make the deepest one fail (dropped with its subtree).
inline constexpr std::size_t kMaxBinderItemDepth = 200;

// Parses the text of a ".scrivx" file. Reader errors outside any item, and a root element left
// open, fail the whole read ("XML parse error: ..." or "corrupt_scrivx: unterminated document"); an
// error inside an item drops that item (with a warning log record).
Result<BinderRead> parse_scrivx_binder(std::string_view text);

struct BinderTextItem {
  std::string uuid;
  std::vector<std::string> title_path;  // top-level title first, own title last
  std::string title;
  std::string item_type;
  bool include_in_compile = true;
  std::size_t offset = 0;
};

struct SetAsideUnit {
  std::string external_id;
  std::string title;
  std::string reason;  // "research" or "not_in_compile"
};

// Type words, compared whole and without regard to ASCII case.
bool is_text_item_type(std::string_view item_type);
bool is_trash_folder_type(std::string_view item_type);
bool is_research_folder_type(std::string_view item_type);

// The text items a sync reads, depth first, each item before its children. The top-level call
// passes an empty title path and in_research false.
void flatten_binder_text_items(const std::vector<BinderItem>& items, const std::vector<std::string>& parent_path,
                               bool include_research, bool include_non_compile, bool in_research,
                               std::vector<BinderTextItem>& out);

// The text items the scope leaves out, in the same order. The top-level call passes in_research
// false.
void collect_set_aside_items(const std::vector<BinderItem>& items, bool include_research, bool include_non_compile,
                             bool in_research, std::vector<SetAsideUnit>& out);

std::vector<BinderItem> clone_binder_items(const std::vector<BinderItem>& items);

}  // namespace qc::readers
