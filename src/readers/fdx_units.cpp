/*
 * Cuts a parsed screenplay into scene units and derives ids for them. build_fdx_scene_units walks
 * the paragraphs once, gathering places rather than copies, and finish_unit then derives a unit's
 * joined text and offset map from the same places. For ids, fdx_scene_id_inputs extracts what
 * identifies a scene, fdx_scene_unit_ids settles a fallback id per scene in reading order, and
 * choose_fdx_scene_ids weighs paragraph ids, scene numbers and fallbacks. The results line up with
 * the scenes by position, so their order must be kept throughout.
 */
#include "readers/fdx_units.h"

#include <unordered_map>
#include <unordered_set>

#include "common/digest.h"
#include "common/unicode_text.h"
#include "common/utf8.h"

namespace qc::readers {

namespace {

std::uint64_t scalar_count(std::string_view text) {
  // Paragraph texts are decoded UTF-8; a text that is not (only from hand-built input) counts bytes.
  const auto n = utf8_length(text);
  return n ? *n : text.size();
}

// Over the parse result's list or a unit's places in it: both index their paragraphs.
template <class Paragraphs>
std::string join_texts(const Paragraphs& paragraphs) {
  // One byte per paragraph covers the separators with one to spare, so the appends below need no
  // second allocation.
  std::size_t size = paragraphs.size();
  for (std::size_t i = 0; i < paragraphs.size(); ++i) size += paragraphs[i].text.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i) out += '\n';
    out += paragraphs[i].text;
  }
  return out;
}

// Has to mirror join_texts: the 1 added after each span is the newline written there. Texts of 6
// and 2 scalar values give the spans 0 to 6 and 7 to 9. An empty paragraph gets an empty span but
// still takes its separator. The index is the place within the list passed in, so in a unit it is
// not the paragraph's place in the document.
template <class Paragraphs>
std::vector<ParagraphSpan> paragraph_map(const Paragraphs& paragraphs) {
  std::vector<ParagraphSpan> map;
  map.reserve(paragraphs.size());
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::uint64_t c = scalar_count(paragraphs[i].text);
    map.push_back({i, s, s + c});
    s += c + 1;
  }
  return map;
}

// Call once the unit's places are complete: a paragraph added later would be missing from both the
// text and the map.
template <class Unit>
void finish_unit(Unit& unit) {
  unit.text = join_texts(unit.paragraphs);
  unit.paragraph_map = paragraph_map(unit.paragraphs);
}

}  // namespace

std::string join_fdx_paragraph_texts(const std::vector<FdxParagraph>& paragraphs) { return join_texts(paragraphs); }
std::string join_fdx_paragraph_texts(const FdxParagraphRefs& paragraphs) { return join_texts(paragraphs); }
std::vector<ParagraphSpan> build_paragraph_map(const std::vector<FdxParagraph>& paragraphs) {
  return paragraph_map(paragraphs);
}
std::vector<ParagraphSpan> build_paragraph_map(const FdxParagraphRefs& paragraphs) { return paragraph_map(paragraphs); }

FdxSceneList build_fdx_scene_units(FdxParseResult result) {
  return build_fdx_scene_units(std::make_shared<const FdxParseResult>(std::move(result)));
}

// At most one scene is open at a time. Until the first heading, paragraphs go to the preamble;
// from then on they go to the open scene.
FdxSceneList build_fdx_scene_units(std::shared_ptr<const FdxParseResult> document) {
  FdxSceneList list;
  list.title = document->title;
  std::optional<FdxSceneUnit> open;
  FdxPreamble preamble{FdxParagraphRefs(document), {}, {}};
  const std::vector<FdxParagraph>& paragraphs = document->paragraphs;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const FdxParagraph& p = paragraphs[i];
    const FdxParagraphKind kind = p.paragraph_type.kind;
    // Skipped before any unit sees it, so it takes up neither text nor an index in the paragraph
    // map, and it does not end the open scene.
    if (kind == FdxParagraphKind::Unknown) continue;
    if (kind == FdxParagraphKind::SceneHeading) {
      if (open) {
        finish_unit(*open);
        list.scenes.push_back(std::move(*open));
      }
      open.emplace();
      // Counted after the previous scene was pushed above, which makes the first scene 1; taken
      // before that push, two scenes would share an ordinal.
      open->ordinal = list.scenes.size() + 1;
      open->heading = p.text;
      open->paragraphs = FdxParagraphRefs(document);
      open->paragraphs.push_back(i);
      if (p.scene_number) open->scene_number = *p.scene_number;
      if (p.paragraph_id) open->paragraph_id = *p.paragraph_id;
    } else if (open) {
      open->paragraphs.push_back(i);
    } else {
      preamble.paragraphs.push_back(i);
    }
  }
  // No heading follows the last scene to close it, so it is closed here.
  if (open) {
    finish_unit(*open);
    list.scenes.push_back(std::move(*open));
  }
  if (!preamble.paragraphs.empty()) {
    finish_unit(preamble);
    list.preamble = std::move(preamble);
  }
  // Moved only at the end, because the loop copies this pointer into each new scene.
  list.document = std::move(document);
  return list;
}

// "  int.   house " becomes "INT. HOUSE", and a text of nothing but white space becomes empty,
// which make_fdx_scene_candidate_id relies on.
std::string normalize_scene_key(std::string_view text) {
  std::string joined;
  for (const auto piece : split_unicode_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return to_upper_full(joined);
}

// Hashes, for example, "3|INT. HOUSE", so equal headings at different ordinals get different
// input, and a scene that moves gets a new id.
std::string make_fdx_scene_ordinal_id(std::string_view heading, std::uint64_t ordinal) {
  return "fdx-scene-o-" + fnv1a_hex(std::to_string(ordinal) + "|" + normalize_scene_key(heading));
}

std::string make_fdx_scene_candidate_id(std::string_view heading, const std::optional<std::string>& scene_number,
                                        std::uint64_t ordinal) {
  // With a usable number, heading and ordinal play no part, so the id outlasts a reworded heading
  // or a move, while "12a" and "12A" give the same id. A blank number counts as none.
  if (scene_number) {
    const std::string key = normalize_scene_key(*scene_number);
    if (!key.empty()) return "fdx-scene-n-" + fnv1a_hex(key);
  }
  return make_fdx_scene_ordinal_id(heading, ordinal);
}

std::optional<std::string> make_fdx_scene_guid_id(const std::optional<std::string>& paragraph_id) {
  // The paragraph id is hashed as it stands, without the key normalization used for numbers and
  // headings.
  if (!paragraph_id || paragraph_id->empty()) return std::nullopt;
  return "fdx-scene-g-" + fnv1a_hex(*paragraph_id);
}

std::vector<std::string> collect_fdx_scene_candidate_ids(const std::vector<FdxSceneIdInput>& scenes) {
  std::vector<std::string> ids;
  ids.reserve(scenes.size());
  for (const auto& s : scenes) ids.push_back(make_fdx_scene_candidate_id(s.heading, s.scene_number, s.ordinal));
  return ids;
}

std::vector<std::optional<std::string>> collect_fdx_scene_guid_ids(const std::vector<FdxSceneIdInput>& scenes) {
  std::vector<std::optional<std::string>> ids;
  ids.reserve(scenes.size());
  for (const auto& s : scenes) ids.push_back(make_fdx_scene_guid_id(s.paragraph_id));
  return ids;
}

// Needs one fallback id per scene, in the same order; they are indexed without a check.
std::vector<FdxSceneIdentity> choose_fdx_scene_ids(const std::vector<FdxSceneIdInput>& scenes,
                                                   const std::vector<std::string>& fallback_ids) {
  const auto candidates = collect_fdx_scene_candidate_ids(scenes);
  const auto guids = collect_fdx_scene_guid_ids(scenes);
  // The keys are views into the two vectors above, which must stay unchanged while these maps are
  // in use.
  std::unordered_map<std::string_view, std::size_t> candidate_count, guid_count;
  for (const auto& c : candidates) ++candidate_count[c];
  for (const auto& g : guids) {
    if (g) ++guid_count[*g];
  }
  std::vector<FdxSceneIdentity> out;
  out.reserve(scenes.size());
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    const std::string& candidate = candidates[i];
    // The count rules out even the first holder of a repeated candidate, whose fallback still
    // equals it; the comparison rules out a scene whose fallback had to differ.
    const bool candidate_unique = candidate_count[candidate] == 1 && candidate == fallback_ids[i];
    FdxSceneIdentity identity;
    if (guids[i] && guid_count[*guids[i]] == 1) {
      identity = {*guids[i], candidate_unique ? std::optional(candidate) : std::nullopt, FdxSceneIdentityKind::Guid};
    } else if (guids[i]) {
      // The id itself stays the shared one, so several results can carry it; the fallback goes
      // along as the alternate.
      identity = {*guids[i], fallback_ids[i], FdxSceneIdentityKind::SharedGuid};
    } else if (candidate_unique) {
      identity = {candidate, std::nullopt, FdxSceneIdentityKind::Candidate};
    } else {
      // Two scenes numbered "5" without paragraph ids both land here: the first keeps the number's
      // id, the second has its ordinal id, and both name the number's id as alternate.
      identity = {fallback_ids[i], candidate, FdxSceneIdentityKind::CollidingNumber};
    }
    out.push_back(std::move(identity));
  }
  return out;
}

std::vector<FdxSceneIdentity> fdx_scene_unit_ids(const std::vector<FdxSceneIdInput>& scenes) {
  // Fallback pass: the candidate, else the ordinal id, else the suffixed ordinal id.
  std::unordered_set<std::string> taken;
  std::vector<std::string> fallback;
  fallback.reserve(scenes.size());
  for (const auto& s : scenes) {
    std::string id = make_fdx_scene_candidate_id(s.heading, s.scene_number, s.ordinal);
    if (taken.count(id)) {
      id = make_fdx_scene_ordinal_id(s.heading, s.ordinal);
      // Reached when two inputs agree in heading and ordinal, for instance; with ordinal 4 the id
      // then ends in "-4".
      if (taken.count(id)) id += "-" + std::to_string(s.ordinal);
    }
    // The set takes its own copy before the next line moves the string away.
    taken.insert(id);
    fallback.push_back(std::move(id));
  }
  return choose_fdx_scene_ids(scenes, fallback);
}

std::vector<FdxSceneIdInput> fdx_scene_id_inputs(const FdxSceneList& list) {
  std::vector<FdxSceneIdInput> inputs;
  inputs.reserve(list.scenes.size());
  for (const auto& s : list.scenes) inputs.push_back({s.heading, s.scene_number, s.ordinal, s.paragraph_id});
  return inputs;
}

}  // namespace qc::readers
