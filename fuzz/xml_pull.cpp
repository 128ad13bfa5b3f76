// Every event of the XML pull reader over arbitrary bytes, with attributes, text and references
// decoded as the readers decode them. Invariants: an error is sticky, an Eof ends the stream, and
// the open-element count never passes the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "readers/xml_pull.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc::readers;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  XmlReaderOptions options;
  options.max_depth = 64;
  XmlPullReader reader(input, options);
  std::string text, error;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > size + 2) std::abort();  // every event consumes input, apart from the last
    const XmlEvent ev = reader.next();
    if (reader.depth() > options.max_depth) std::abort();
    if (ev.offset > size) std::abort();
    switch (ev.kind) {
      case XmlEventKind::Error:
        if (reader.error().empty() || reader.next().kind != XmlEventKind::Error) std::abort();
        return 0;
      case XmlEventKind::Eof:
        if (reader.next().kind != XmlEventKind::Eof) std::abort();
        return 0;
      case XmlEventKind::Start:
      case XmlEventKind::Empty: {
        if (ev.name.empty()) std::abort();
        XmlAttributeIterator it = ev.attributes();
        XmlAttribute attr;
        for (std::size_t n = 0; it.next(attr) != XmlAttributeStatus::End; ++n) {
          if (n > ev.content.size()) std::abort();
        }
        break;
      }
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        text.clear();
        decode_xml_text(ev.content, text, error);
        break;
      case XmlEventKind::Reference: {
        char32_t c;
        if (!ev.name.empty() && ev.name[0] == '#') decode_xml_char_ref(ev.name, c, error);
        predefined_xml_entity(ev.name);
        break;
      }
      default:
        break;
    }
  }
}
