#pragma once
// Manuscripts on disk for the sync tests: Final Draft files from paragraphs, and Scrivener
// bundles from the readers' bundle fixture.
#include <string>

#include "readers/scriv_fixture.h"
#include "readers/source_read.h"

namespace qc::sync::testing {

using readers::testing::binder_item;
using readers::testing::children;
using readers::testing::cocoa_rtf;
using readers::testing::make_bundle;
using readers::testing::not_in_compile;
using readers::testing::scrivx;
using readers::testing::TempFolder;
using readers::testing::write_file;

inline std::string fdx_paragraph(const std::string& type, const std::string& text, const std::string& attributes = "") {
  return "<Paragraph Type=\"" + type + "\"" + attributes + "><Text>" + text + "</Text></Paragraph>";
}
inline std::string scene(const std::string& heading, const std::string& attributes = "") {
  return fdx_paragraph("Scene Heading", heading, attributes);
}
inline std::string action(const std::string& text) { return fdx_paragraph("Action", text); }

inline std::string fdx_document(const std::string& paragraphs, const std::string& title_page = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft DocumentType=\"Script\" Version=\"5\">"
         "<Content>" + paragraphs + "</Content>" + title_page + "</FinalDraft>\n";
}

// Marks chosen files as cloud-only placeholders.
class PlaceholderAttributes final : public readers::SourceFileAttributes {
 public:
  explicit PlaceholderAttributes(std::string name_part) : name_part_(std::move(name_part)) {}
  std::optional<std::uint32_t> attributes(const std::filesystem::path& path) const override {
    if (path.native().find(name_part_) != std::string::npos) return readers::kCloudPlaceholderAttributes;
    return 0u;
  }

 private:
  std::string name_part_;
};

}  // namespace qc::sync::testing
