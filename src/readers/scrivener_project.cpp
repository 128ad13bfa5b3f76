#include "readers/scrivener_project.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "common/json_text.h"
#include "common/large_buffers.h"
#include "common/utf8.h"
#include "readers/parallel_reads.h"
#include "readers/rtf.h"
#include "readers/scrivener_paths.h"

namespace qc::readers {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return utf8_lossy(p.native()); }

Error plain_error(std::string message) { return fail(std::move(message)); }

Error read_error(std::string message, const FsError& error) {
  return fail(std::move(message), source_error_code(error).value_or(""), std::string(fs_error_kind_word(error.kind)));
}

// What reading one document gave. `content` is absent when the file could not be read.
struct DocumentText {
  std::optional<std::string> content;
  std::optional<std::string> conversion_error;
  std::optional<UnreadableUnit> unreadable;
};

DocumentText read_document_text(const ConfinedRoot& confined, const std::string& uuid, std::string& bytes,
                                RtfConverter& converter) {
  DocumentText out;
  // The uuid is checked as one plain segment; the file is then named relative to the Data
  // folder, so that a bundle path with ".." steps in it (taken as the user gave it) still
  // reads, while every link below the folder is resolved and confined.
  auto segment = plain_source_segment(uuid);
  auto read = segment.ok() ? confined.read_into(fs::path(uuid) / "content.rtf", bytes) : std::move(segment);
  if (read.ok()) {
    auto converted = rtf_to_text(bytes, converter);
    if (converted.ok()) {
      out.content = std::move(converted->text);
    } else {
      out.content = std::string();
      out.conversion_error = std::move(converted).error();
    }
  } else if (read.error().kind == FsErrorKind::NotFound) {
    out.content = std::string();  // a document that was never written has no file yet
  } else {
    out.unreadable = unreadable_unit_from_error(uuid, read.error());
  }
  return out;
}

// The uuids of the items that name a document file, in binder order (depth first, each item
// before its children).
void collect_uuids(const std::vector<BinderItem>& items, std::vector<const std::string*>& out) {
  for (const auto& item : items) {
    if (item.uuid) out.push_back(&*item.uuid);
    collect_uuids(item.children, out);
  }
}

// The tree again, in the same order as collect_uuids, each document taking the next text.
void build_into(const std::vector<BinderItem>& items, std::vector<DocumentText>& texts, std::size_t& next,
                std::vector<UnreadableUnit>& unreadable, std::vector<BinderDocument>& out) {
  out.reserve(items.size());
  for (const auto& item : items) {
    BinderDocument doc;
    doc.title = item.title;
    doc.uuid = item.uuid;
    doc.item_type = item.item_type;
    doc.include_in_compile = item.include_in_compile;
    if (!item.uuid) {
      doc.content = std::string();
    } else {
      DocumentText& text = texts[next++];
      doc.content = std::move(text.content);
      doc.conversion_error = std::move(text.conversion_error);
      if (text.unreadable) unreadable.push_back(std::move(*text.unreadable));
    }
    build_into(item.children, texts, next, unreadable, doc.children);
    out.push_back(std::move(doc));
  }
}

}  // namespace

Result<fs::path> resolve_scrivener_project(const fs::path& path, const FileSystem& file_system) {
  const auto st = file_system.stat(path);
  if (has_extension_ignore_case(path, "scrivx")) {
    if (!st) return plain_error("File not found: " + shown(path));
    return path;
  }
  if (st && st->is_directory()) {
    auto manifest = locate_scrivx_manifest(path, file_system);
    if (manifest.ok()) return std::move(manifest).value();
    const FsError& error = manifest.error();
    if (error.code == kCorruptScrivx) return plain_error(error.message + " in " + shown(path));
    if (error.code == kMultipleScrivx) return fail(error.message + " in " + shown(path), kMultipleScrivx);
    return read_error("Cannot read directory: " + error.message, error);
  }
  return plain_error("Invalid Scrivener project path: " + shown(path));
}

Result<BinderRead> read_scrivx_binder(const fs::path& scrivx) {
  return read_scrivx_binder(scrivx, machine_file_system());
}

Result<BinderRead> read_scrivx_binder(const fs::path& scrivx, const FileSystem& file_system) {
  auto text = read_source_file(file_system, scrivx);
  if (!text.ok()) return read_error("Cannot read " + shown(scrivx) + ": " + text.error().message, text.error());
  auto parsed = parse_scrivx_binder(text.value());
  if (!parsed.ok()) return plain_error(std::move(parsed).error());
  return std::move(parsed).value();
}

std::vector<BinderDocument> build_binder_documents(const std::vector<BinderItem>& items, const fs::path& data_folder,
                                                   std::vector<UnreadableUnit>& unreadable) {
  return build_binder_documents(items, data_folder, unreadable, machine_file_system());
}

std::vector<BinderDocument> build_binder_documents(const std::vector<BinderItem>& items, const fs::path& data_folder,
                                                   std::vector<UnreadableUnit>& unreadable,
                                                   const FileSystem& file_system) {
  // The Data folder is canonicalised once for the whole tree, not once per document.
  const ConfinedRoot confined(file_system, data_folder);
  std::vector<const std::string*> uuids;
  collect_uuids(items, uuids);
  // The documents are read and converted a few at a time, each into its own slot; the tree is
  // then built from the slots in binder order, so the answer and the unreadable units come out
  // as a read one by one gives them.
  std::vector<DocumentText> texts(uuids.size());
  struct Buffer {
    std::string bytes;       // one read buffer per thread, grown to its largest document
    RtfConverter converter;  // and the conversion's working buffers, kept the same way
  };
  read_in_parallel<Buffer>(uuids.size(), [&](std::size_t i, Buffer& buffer) {
    texts[i] = read_document_text(confined, *uuids[i], buffer.bytes, buffer.converter);
  });
  std::vector<BinderDocument> documents;
  std::size_t next = 0;
  build_into(items, texts, next, unreadable, documents);
  return documents;
}

Result<ScrivenerParseResult> read_scrivener_project(const fs::path& path) {
  return read_scrivener_project(path, machine_file_system());
}

Result<ScrivenerParseResult> read_scrivener_project(const fs::path& path, const FileSystem& file_system) {
  auto scrivx = resolve_scrivener_project(path, file_system);
  if (!scrivx.ok()) return std::move(scrivx).take_error();
  auto binder = read_scrivx_binder(scrivx.value(), file_system);
  if (!binder.ok()) return std::move(binder).take_error();
  // A bare relative file name lies in the current folder; only a path without any file name
  // component (a root) has no bundle around it.
  if (!scrivx.value().has_filename()) return plain_error("Cannot determine bundle directory");
  const fs::path bundle = scrivx.value().parent_path();
  const fs::path data_folder = bundle / "Files" / "Data";

  ScrivenerParseResult result;
  result.documents = build_binder_documents(binder.value().items, data_folder, result.unreadable_units, file_system);
  result.dropped_items = std::move(binder.value().dropped);
  const std::string stem = scrivx.value().stem().native();
  result.title = (!stem.empty() && utf8_valid(stem)) ? stem : "Untitled";
  result.cloud_sync_warning = cloud_folder_warning(bundle);
  return result;
}

Result<std::vector<BinderWatchItem>> load_binder_for_watch(const fs::path& path, const FileSystem& file_system) {
  auto scrivx = resolve_scrivener_project(path, file_system);
  if (!scrivx.ok()) return std::move(scrivx).take_error();
  auto binder = read_scrivx_binder(scrivx.value(), file_system);
  if (!binder.ok()) return std::move(binder).take_error();
  // A binder with an item that could not be read is not believable: its subtree would look
  // removed. The watcher keeps its last good snapshot and reports the error instead.
  if (!binder.value().dropped.empty()) return plain_error(binder.value().dropped.front().error);
  std::vector<BinderWatchItem> entries;
  walk_binder_items(binder.value().items, {}, BinderSection::None, entries);
  return entries;
}

namespace {

// The documents' titles as written, and room for their keys and marks, to size the answer's
// buffer once; their texts are sized apart.
std::size_t text_bytes(const std::vector<BinderDocument>& documents) {
  std::size_t n = 0;
  for (const auto& d : documents) {
    n += 128 + json_string_size(d.title) + text_bytes(d.children);
    if (d.uuid) n += json_string_size(*d.uuid);
    if (d.item_type) n += json_string_size(*d.item_type);
  }
  return n;
}

// Depth first without recursion: a binder may nest as deep as its reader allowed. Each text goes
// to `content`, in the order of the answer.
template <class Content>
void write_documents(JsonTextWriter& w, const std::vector<BinderDocument>& top, Content&& content) {
  struct Open {
    const std::vector<BinderDocument>* list;
    std::size_t next;
    const BinderDocument* owner;  // whose children these are; null for the top level
  };
  std::vector<Open> stack{{&top, 0, nullptr}};
  w.raw('[');
  while (!stack.empty()) {
    Open& open = stack.back();
    if (open.next == open.list->size()) {
      w.raw(']');
      const BinderDocument* owner = open.owner;
      stack.pop_back();
      if (owner) {
        if (owner->uuid) {
          w.raw(",\"uuid\":");
          w.string(*owner->uuid);
        }
        if (owner->item_type) {
          w.raw(",\"item_type\":");
          w.string(*owner->item_type);
        }
        if (owner->include_in_compile) {
          w.raw(",\"include_in_compile\":");
          w.boolean(*owner->include_in_compile);
        }
        w.raw('}');
      }
      continue;
    }
    const BinderDocument& d = (*open.list)[open.next];
    if (open.next++) w.raw(',');
    w.raw("{\"title\":");
    w.string(d.title);
    if (d.content) {
      w.raw(",\"content\":");
      content(*d.content);
    }
    w.raw(",\"children\":[");
    stack.push_back({&d.children, 0, &d});
  }
}

// The texts in the order write_documents meets them.
void collect_contents(const std::vector<BinderDocument>& top, std::vector<const std::string*>& out) {
  std::vector<std::pair<const std::vector<BinderDocument>*, std::size_t>> stack{{&top, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    const BinderDocument& d = (*list)[next++];
    if (d.content) out.push_back(&*d.content);
    stack.emplace_back(&d.children, 0);
  }
}

Expected<std::string, JsonWriteError> write_answer(
    const ScrivenerParseResult& result, std::size_t size,
    const std::function<void(JsonTextWriter&, const std::string&)>& content) {
  std::string out;
  reserve_large(out, size);
  JsonTextWriter w(out);
  w.raw("{\"title\":");
  w.string(result.title);
  w.raw(",\"documents\":");
  write_documents(w, result.documents, [&](const std::string& text) { content(w, text); });
  if (result.cloud_sync_warning) {
    w.raw(",\"cloud_sync_warning\":");
    w.string(*result.cloud_sync_warning);
  }
  w.raw('}');
  if (!w.ok()) return JsonWriteError{w.error()};
  return out;
}

}  // namespace

// The texts are most of the answer (tens of megabytes for a novel): each is checked, sized and
// escaped on the read threads, into its own place in the one buffer that the rest is written
// into here. On one thread this took as long as reading the whole project.
Expected<std::string, JsonWriteError> write_scrivener_parse_result_json(const ScrivenerParseResult& result) {
  std::vector<const std::string*> contents;
  collect_contents(result.documents, contents);
  struct Sized {
    std::size_t bytes = 0;
    bool valid = false;
  };
  std::vector<Sized> sized(contents.size());
  struct NoState {};
  read_in_parallel<NoState>(contents.size(), [&](std::size_t i, NoState&) {
    sized[i].valid = first_invalid_utf8(*contents[i]) == std::string_view::npos;
    if (sized[i].valid) sized[i].bytes = json_string_size(*contents[i]);
  });
  std::size_t size = 64 + json_string_size(result.title) + text_bytes(result.documents) +
                     (result.cloud_sync_warning ? json_string_size(*result.cloud_sync_warning) + 32 : 0);
  for (const auto& s : sized) size += s.bytes;
  if (!std::all_of(sized.begin(), sized.end(), [](const Sized& s) { return s.valid; })) {
    // The writer's own error for the first text that is not UTF-8, written as it meets it.
    return write_answer(result, size, [](JsonTextWriter& w, const std::string& text) { w.string(text); });
  }
  // Each text's place, left as zeros for now.
  std::vector<std::size_t> at(contents.size());
  std::size_t next = 0;
  auto answer = write_answer(result, size, [&](JsonTextWriter& w, const std::string&) {
    const std::size_t k = next++;
    at[k] = w.size();
    w.room(sized[k].bytes);
  });
  if (!answer.ok()) return answer;
  char* const base = answer.value().data();
  read_in_parallel<NoState>(contents.size(),
                            [&](std::size_t i, NoState&) { write_json_string(base + at[i], *contents[i]); });
  return answer;
}

Json scrivener_parse_result_json(const ScrivenerParseResult& result) {
  auto text = write_scrivener_parse_result_json(result);
  if (!text.ok()) throw std::invalid_argument(text.error().text);
  return Json::parse(text.value());
}

}  // namespace qc::readers
