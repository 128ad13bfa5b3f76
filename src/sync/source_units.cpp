#include "sync/source_units.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>
#include <variant>

#include "common/digest.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "readers/fdx.h"
#include "readers/fdx_units.h"
#include "readers/ids.h"
#include "readers/rtf.h"
#include "readers/scrivener_binder.h"
#include "readers/scrivener_project.h"
#include "readers/unreadable_unit.h"
#include "sync/source_identity.h"

namespace qc::sync {

namespace fs = std::filesystem;

namespace {

using ExcludedIds = std::unordered_set<std::string>;

std::size_t char_count(std::string_view text) { return utf8_length(text).value_or(text.size()); }

std::vector<ParagraphSpan> spans_of(const std::vector<readers::ParagraphSpan>& spans) {
  std::vector<ParagraphSpan> out;
  out.reserve(spans.size());
  for (const auto& s : spans) out.push_back(ParagraphSpan{s.index, s.start, s.end});
  return out;
}

UnreadableUnit unreadable_of(readers::UnreadableUnit unit) {
  return UnreadableUnit{std::move(unit.external_id), std::move(unit.message), std::move(unit.code)};
}

ParsedUnit unit_of(std::string external_id, std::string title, std::string_view text,
                   std::vector<ParagraphSpan> paragraph_map) {
  ParsedUnit unit;
  unit.external_id = std::move(external_id);
  unit.title = std::move(title);
  unit.content_hash = content_hash(text);
  unit.paragraph_map = std::move(paragraph_map);
  return unit;
}

// Drops the excluded units and numbers the rest from 0 in reading order.
void exclude_and_number(std::vector<ParsedUnit>& units, const ExcludedIds& excluded) {
  std::erase_if(units, [&](const ParsedUnit& u) { return excluded.contains(u.external_id); });
  std::int64_t next = 0;
  for (auto& unit : units) unit.order_index = next++;
}

Result<ParsedSource> read_final_draft(const std::string& path, const ExcludedIds& excluded,
                                      const FileSystem& file_system) {
  auto document = readers::read_fdx_file(path, file_system);
  if (!document.ok()) return fail(document.error());
  // The scene units take the paragraphs over and refer to them rather than copy them.
  const readers::FdxSceneList list = readers::build_fdx_scene_units(std::move(document).value());
  const readers::FdxParseResult& parsed = *list.document;

  ParsedSource out;
  out.partial = parsed.truncated;
  if (list.scenes.empty()) {
    if (parsed.truncated) {
      // The file ends inside its only unit: what was read is not its text.
      out.unreadable_units.push_back({kDocumentId, kCutShortSceneMessage, readers::kSourceUnreadable});
      return out;
    }
    out.units.push_back(unit_of(kDocumentId, parsed.title, readers::join_fdx_paragraph_texts(parsed.paragraphs),
                                spans_of(readers::build_paragraph_map(parsed.paragraphs))));
  } else {
    if (list.preamble) {
      out.units.push_back(
          unit_of(kPreambleId, parsed.title, list.preamble->text, spans_of(list.preamble->paragraph_map)));
    }
    const auto identities = readers::fdx_scene_unit_ids(readers::fdx_scene_id_inputs(list));
    std::unordered_set<std::string> reported;
    const auto report = [&](const std::string& id, std::string_view message) {
      if (reported.insert(id).second)
        out.unreadable_units.push_back({id, std::string(message), readers::kSourceUnreadable});
    };
    for (std::size_t i = 0; i < list.scenes.size(); ++i) {
      const readers::FdxSceneUnit& scene = list.scenes[i];
      const readers::FdxSceneIdentity& identity = identities[i];
      using Kind = readers::FdxSceneIdentityKind;
      const bool cut = parsed.truncated && i + 1 == list.scenes.size();
      if (cut && (identity.kind == Kind::Guid || identity.kind == Kind::Candidate)) {
        // The file ends inside this scene, so its text is cut: the stored text stays. The read is
        // partial, so a row still under the scene's older id is not taken for deleted either.
        report(identity.id, kCutShortSceneMessage);
        continue;
      }
      if (identity.kind == Kind::Guid || identity.kind == Kind::Candidate) {
        ParsedUnit unit = unit_of(identity.id, scene.heading, scene.text, spans_of(scene.paragraph_map));
        unit.previous_external_id = identity.alternate_id;
        out.units.push_back(std::move(unit));
        continue;
      }
      // Scenes that cannot be told apart give no unit: a unit under a shared id would take the
      // other scene's text on the service.
      const std::string_view message =
          identity.kind == Kind::CollidingNumber ? readers::kCollidingNumberMessage : readers::kSharedGuidMessage;
      report(identity.id, message);
      if (identity.alternate_id) report(*identity.alternate_id, message);
      // The ids a colliding scene had before the collision (its old number, say) cannot be told
      // from this read, so nothing stored may be taken for deleted while it lasts.
      out.partial = true;
    }
  }
  exclude_and_number(out.units, excluded);
  return out;
}

// One binder document's unit, or why it has none.
std::variant<ParsedUnit, UnreadableUnit> read_document(const readers::BinderTextItem& item, const fs::path& data_folder,
                                                       const ConfinedRoot& confined, readers::RtfConverter& converter) {
  auto content_path = readers::scene_content_path(data_folder, item.uuid);
  // Named relative to the Data folder, as the project reader does, so that every link below the
  // folder is resolved and confined.
  auto content = content_path.ok() ? confined.read(fs::path(item.uuid) / "content.rtf")
                                   : FsResult<std::string>(content_path.error());
  std::string text;
  std::optional<std::uint32_t> code_page;
  if (content.ok()) {
    auto converted = readers::rtf_to_text(content.value(), converter);
    if (!converted.ok()) {
      // An empty text here would upload an empty chapter over the writer's words.
      return UnreadableUnit{item.uuid, std::move(converted).error(), readers::kSourceUnreadable};
    }
    auto& plain = converted.value();
    // A save that was cut short leaves an empty file or one whose outer group never closes: its
    // text is what was written before the cut, not the chapter. The accepted text stays.
    if (!plain.complete) {
      return UnreadableUnit{item.uuid, content.value().empty() ? kEmptyContentMessage : kCutShortContentMessage,
                            readers::kSourceUnreadable};
    }
    text = std::move(plain.text);
    code_page = plain.unsupported_code_page;
  } else if (content.error().kind != FsErrorKind::NotFound) {
    return unreadable_of(readers::unreadable_unit_from_error(item.uuid, content.error()));
  }
  // A document never written has no content file yet: it is present and empty.
  ParsedUnit unit = unit_of(item.uuid, item.title, text, scrivener_paragraph_map(text));
  unit.code_page_warning = code_page;
  unit.content_missing = !content.ok();
  return unit;
}

Result<ParsedSource> read_scrivener(const std::string& path, const SourceScope& scope, const ExcludedIds& excluded,
                                    const FileSystem& file_system) {
  auto scrivx = readers::resolve_scrivener_project(path, file_system);
  if (!scrivx.ok()) return fail(scrivx.error());
  auto binder = readers::read_scrivx_binder(scrivx.value(), file_system);
  if (!binder.ok()) return fail(binder.error());
  if (!scrivx.value().has_filename()) return fail(kNoBundleDirectory);
  const fs::path data_folder = scrivx.value().parent_path() / "Files" / "Data";
  const readers::BinderRead& read = binder.value();
  // Without its Data folder every document would read as never written, that is empty.
  if (auto st = file_system.stat(data_folder); !st || !st->is_directory()) return fail(kMissingDataFolder);

  std::vector<readers::BinderTextItem> items;
  readers::flatten_binder_text_items(read.items, {}, scope.include_research, scope.include_non_compile, false, items);

  ParsedSource out;
  const ConfinedRoot confined(file_system, data_folder);  // canonicalised once for every document
  readers::RtfConverter converter;                        // its buffers serve every document
  // Unreadable units by their place in the binder, so that documents and dropped items come
  // out in reading order together.
  std::vector<std::pair<std::size_t, UnreadableUnit>> unreadable;
  for (const auto& item : items) {
    auto document = read_document(item, data_folder, confined, converter);
    if (auto* unit = std::get_if<ParsedUnit>(&document)) {
      out.units.push_back(std::move(*unit));
    } else {
      unreadable.emplace_back(item.offset, std::get<UnreadableUnit>(std::move(document)));
    }
  }
  // Items the binder reader could not read are missing from the tree, not deleted: the read is
  // partial, and each one that can be named is reported.
  out.partial = !read.dropped.empty();
  for (const auto& dropped : read.dropped) {
    if (dropped.uuid) {
      unreadable.emplace_back(dropped.offset, UnreadableUnit{*dropped.uuid, dropped.error, readers::kSourceUnreadable});
    }
  }
  std::stable_sort(unreadable.begin(), unreadable.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.unreadable_units.reserve(unreadable.size());
  for (auto& [offset, unit] : unreadable) out.unreadable_units.push_back(std::move(unit));
  exclude_and_number(out.units, excluded);
  std::erase_if(out.unreadable_units, [&](const UnreadableUnit& u) { return excluded.contains(u.external_id); });

  std::vector<readers::SetAsideUnit> set_aside;
  readers::collect_set_aside_items(read.items, scope.include_research, scope.include_non_compile, false, set_aside);
  out.set_aside_units.reserve(set_aside.size());
  for (auto& s : set_aside) {
    out.set_aside_units.push_back({std::move(s.external_id), std::move(s.title), std::move(s.reason)});
  }
  return out;
}

}  // namespace

std::string content_hash(std::string_view text) { return fnv1a_hex(text); }

bool lost_its_text(const ParsedUnit& unit, const std::optional<std::string>& accepted_hash) {
  return unit.content_missing && accepted_hash && *accepted_hash != kEmptyTextHash;
}

bool source_scope_within_limits(const SourceScope& scope) {
  if (scope.excluded_unit_ids.size() > kMaxExcludedUnitIds) return false;
  for (const auto& id : scope.excluded_unit_ids) {
    if (id.empty() || char_count(id) > kMaxExcludedUnitIdChars) return false;
  }
  return true;
}

std::vector<ParagraphSpan> scrivener_paragraph_map(std::string_view text) {
  std::vector<ParagraphSpan> spans;
  std::uint64_t start = 0;
  for (std::size_t from = 0;;) {
    const std::size_t newline = text.find('\n', from);
    const std::string_view piece =
        text.substr(from, newline == std::string_view::npos ? std::string_view::npos : newline - from);
    const std::uint64_t length = char_count(piece);
    if (!qc::trim_unicode_white_space(piece).empty()) {
      spans.push_back(ParagraphSpan{spans.size(), start, start + length});
    }
    if (newline == std::string_view::npos) break;
    start += length + 1;
    from = newline + 1;
  }
  return spans;
}

Result<ParsedSource> read_source_units(const std::string& path, const SourceScope& scope) {
  return read_source_units(path, scope, machine_file_system());
}

Result<ParsedSource> read_source_units(const std::string& path, const SourceScope& scope,
                                       const FileSystem& file_system) {
  if (!source_scope_within_limits(scope)) return fail(kScopeExceedsLimits);
  const ExcludedIds excluded(scope.excluded_unit_ids.begin(), scope.excluded_unit_ids.end());
  if (platform_of_path(path) == readers::kPlatformFinalDraft) return read_final_draft(path, excluded, file_system);
  return read_scrivener(path, scope, excluded, file_system);
}

}  // namespace qc::sync
