#include "readers/scrivener_markup.h"

namespace qc::readers {

namespace {

constexpr std::string_view kAnnotationStart = "{\\Scrv_annot";
constexpr std::string_view kAnnotationEnd = "\\end_Scrv_annot}";
// Preserve Formatting: the passage between the markers is the writer's text, typed as it is.
constexpr std::string_view kPreservedStart = "{\\Scrv_ps=";
constexpr std::string_view kPreservedEnd = "\\end_Scrv_ps}";

// The length of a paragraph or character style tag at `at`, or 0 when none starts there.
std::size_t style_tag_length(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  std::size_t prefix = 0;
  for (std::string_view opener : {"<$Scr_Ps::", "<!$Scr_Ps::", "<$Scr_Cs::", "<!$Scr_Cs::"}) {
    if (rest.starts_with(opener)) prefix = opener.size();
  }
  if (prefix == 0) return 0;
  std::size_t end = prefix;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  if (end == prefix || end >= rest.size() || rest[end] != '>') return 0;
  return end + 1;
}

}  // namespace

std::string without_scrivener_markup(std::string_view text) {
  std::string out;
  if (text.find("Scr") == std::string_view::npos) return std::string(text);  // the common case
  out.reserve(text.size());
  std::size_t at = 0;
  std::size_t preserved_end = std::string_view::npos;  // where the open passage's end marker stands
  while (at < text.size()) {
    const std::size_t next = text.find_first_of("{<\\", at);
    if (next == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, next - at));
    at = next;
    const std::string_view rest = text.substr(at);
    if (preserved_end != std::string_view::npos && at > preserved_end) {
      preserved_end = std::string_view::npos;  // its end marker lay inside an annotation dropped whole
    }
    if (at == preserved_end) {
      at += kPreservedEnd.size();
      preserved_end = std::string_view::npos;
      continue;
    }
    if (rest.starts_with(kAnnotationStart)) {
      const std::size_t end = text.find(kAnnotationEnd, at + kAnnotationStart.size());
      if (end != std::string_view::npos) {
        at = end + kAnnotationEnd.size();
        continue;
      }
    } else if (rest.starts_with(kPreservedStart) && preserved_end == std::string_view::npos) {
      const std::size_t end = text.find(kPreservedEnd, at + kPreservedStart.size());
      if (end != std::string_view::npos) {
        preserved_end = end;
        at += kPreservedStart.size();
        continue;
      }
    } else if (const std::size_t tag = style_tag_length(text, at); tag != 0) {
      at += tag;
      continue;
    }
    out.push_back(text[at]);
    ++at;
  }
  return out;
}

}  // namespace qc::readers
