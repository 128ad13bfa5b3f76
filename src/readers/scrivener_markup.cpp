#include "readers/scrivener_markup.h"

namespace qc::readers {

namespace {

constexpr std::string_view kAnnotationStart = "{\\Scrv_annot";
constexpr std::string_view kAnnotationEnd = "\\end_Scrv_annot}";

// The length of a style tag at `at`, or 0 when none starts there.
std::size_t style_tag_length(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  std::size_t prefix = 0;
  if (rest.starts_with("<$Scr_Ps::")) {
    prefix = 10;
  } else if (rest.starts_with("<!$Scr_Ps::")) {
    prefix = 11;
  } else {
    return 0;
  }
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
  while (at < text.size()) {
    const std::size_t next = text.find_first_of("{<", at);
    if (next == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, next - at));
    at = next;
    if (text.substr(at).starts_with(kAnnotationStart)) {
      const std::size_t end = text.find(kAnnotationEnd, at + kAnnotationStart.size());
      if (end != std::string_view::npos) {
        at = end + kAnnotationEnd.size();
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
