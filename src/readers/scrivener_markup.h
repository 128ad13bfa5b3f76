#pragma once
// Scrivener's own markup that reaches the converted text of a content.rtf and is no manuscript
// text: inline annotations, which Scrivener writes as escaped literal characters, and the style
// tags Scrivener for Windows writes around styled runs.
#include <string>
#include <string_view>

namespace qc::readers {

// The text with every "{\Scrv_annot ... \end_Scrv_annot}" span dropped whole (an annotation with
// no end is left as it stands), the markers of every "{\Scrv_ps=...\end_Scrv_ps}" passage
// (Preserve Formatting) dropped with the passage kept, and every "<$Scr_Ps::N>", "<!$Scr_Ps::N>",
// "<$Scr_Cs::N>" and "<!$Scr_Cs::N>" tag (N one or more digits) removed, the text between the tags
// kept.
std::string without_scrivener_markup(std::string_view text);

}  // namespace qc::readers
