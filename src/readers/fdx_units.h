#pragma once
// A screenplay's scene units (each "Scene Heading" opens one that runs up to the next) and their
// stable ids. Pure functions over a parse result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readers/fdx.h"

namespace qc::readers {

// One paragraph's place in a unit text made by joining paragraph texts with "\n"; offsets in
// Unicode scalar values, end exclusive.
struct ParagraphSpan {
  std::uint64_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ParagraphSpan&) const = default;
};

// The paragraphs of one unit, in reading order: places in the parse result's one list of
// paragraphs. Each unit shares ownership of that (never changed) result, so a unit, or a copy of
// one, can never point into paragraphs that are gone.
class FdxParagraphRefs {
 public:
  FdxParagraphRefs() = default;
  explicit FdxParagraphRefs(std::shared_ptr<const FdxParseResult> document) : document_(std::move(document)) {}

  void push_back(std::size_t index) { indices_.push_back(static_cast<std::uint32_t>(index)); }
  std::size_t size() const { return indices_.size(); }
  bool empty() const { return indices_.empty(); }
  const FdxParagraph& operator[](std::size_t i) const { return document_->paragraphs[indices_[i]]; }

 private:
  std::shared_ptr<const FdxParseResult> document_;
  std::vector<std::uint32_t> indices_;  // a screenplay's paragraphs number far below 2^32
};

struct FdxSceneUnit {
  std::string heading;
  FdxParagraphRefs paragraphs;  // the heading first; Unknown paragraphs left out
  std::string text;
  std::vector<ParagraphSpan> paragraph_map;
  std::optional<std::string> scene_number;
  std::optional<std::string> paragraph_id;
  std::uint64_t ordinal = 0;  // from 1
};

struct FdxPreamble {
  FdxParagraphRefs paragraphs;
  std::string text;
  std::vector<ParagraphSpan> paragraph_map;
};

struct FdxSceneList {
  std::shared_ptr<const FdxParseResult> document;  // what the units refer to
  std::string title;
  std::vector<FdxSceneUnit> scenes;
  std::optional<FdxPreamble> preamble;  // absent when nothing but Unknown paragraphs precede the first heading
};

// The units take the parse result over (pass it with std::move; a copy is taken otherwise).
FdxSceneList build_fdx_scene_units(FdxParseResult result);
FdxSceneList build_fdx_scene_units(std::shared_ptr<const FdxParseResult> document);
// The unit text: the paragraph texts joined with "\n", and each paragraph's place in it.
std::string join_fdx_paragraph_texts(const std::vector<FdxParagraph>& paragraphs);
std::string join_fdx_paragraph_texts(const FdxParagraphRefs& paragraphs);
std::vector<ParagraphSpan> build_paragraph_map(const std::vector<FdxParagraph>& paragraphs);
std::vector<ParagraphSpan> build_paragraph_map(const FdxParagraphRefs& paragraphs);

// Scene ids.
struct FdxSceneIdInput {
  std::string heading;
  std::optional<std::string> scene_number;
  std::uint64_t ordinal = 0;
  std::optional<std::string> paragraph_id;
};

enum class FdxSceneIdentityKind { Guid, Candidate, CollidingNumber, SharedGuid };

struct FdxSceneIdentity {
  std::string id;
  std::optional<std::string> alternate_id;
  FdxSceneIdentityKind kind = FdxSceneIdentityKind::Candidate;
  bool operator==(const FdxSceneIdentity&) const = default;
};

// The unreadable-unit messages for scenes that cannot be told apart.
inline constexpr std::string_view kCollidingNumberMessage =
    "Some scenes have the same number, so they can't be told apart. Give each a different number to check them.";
inline constexpr std::string_view kSharedGuidMessage = "scene heading id is shared by another scene";

std::vector<FdxSceneIdInput> fdx_scene_id_inputs(const FdxSceneList& scenes);
std::vector<FdxSceneIdentity> fdx_scene_unit_ids(const std::vector<FdxSceneIdInput>& scenes);

// Split on White_Space, joined with single spaces, full Unicode upper case.
std::string normalize_scene_key(std::string_view text);
std::string make_fdx_scene_ordinal_id(std::string_view heading, std::uint64_t ordinal);
std::string make_fdx_scene_candidate_id(std::string_view heading, const std::optional<std::string>& scene_number,
                                        std::uint64_t ordinal);
std::optional<std::string> make_fdx_scene_guid_id(const std::optional<std::string>& paragraph_id);
std::vector<std::string> collect_fdx_scene_candidate_ids(const std::vector<FdxSceneIdInput>& scenes);
std::vector<std::optional<std::string>> collect_fdx_scene_guid_ids(const std::vector<FdxSceneIdInput>& scenes);
std::vector<FdxSceneIdentity> choose_fdx_scene_ids(const std::vector<FdxSceneIdInput>& scenes,
                                                   const std::vector<std::string>& fallback_ids);

}  // namespace qc::readers
