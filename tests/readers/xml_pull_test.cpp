/*
 * Checks the pull reader by turning its whole event stream into one string and comparing that with
 * the expected text, so the order, the raw content and the point of failure are all covered by a
 * single comparison. Tables hold small documents, while a padding loop shifts the end of each run
 * across many offsets. The remaining tests call the reader directly for repeated errors and
 * attribute iteration, and call the text and character reference decoders on their own.
 */
#include "readers/xml_pull.h"

#include <gtest/gtest.h>

#include <string>

namespace qc::readers {
namespace {

// One line per event, so a whole document's event sequence compares as one string.
std::string events_of(std::string_view xml, XmlReaderOptions options = {}) {
  // The reader gets a view, so the text must outlive the loop; a temporary string built in the
  // call does, since it lives to the end of the full expression.
  XmlPullReader reader(xml, options);
  std::string out;
  for (;;) {
    const XmlEvent ev = reader.next();
    // There is no default case: only Eof and Error leave the loop, and the other kinds add one
    // line and go on.
    switch (ev.kind) {
      case XmlEventKind::Start:
        out += "start " + std::string(ev.name) + "[" + std::string(ev.content) + "]";
        break;
      case XmlEventKind::End:
        out += "end " + std::string(ev.name);
        break;
      case XmlEventKind::Empty:
        out += "empty " + std::string(ev.name) + "[" + std::string(ev.content) + "]";
        break;
      case XmlEventKind::Text:
        out += "text '" + std::string(ev.content) + "'";
        break;
      case XmlEventKind::CData:
        out += "cdata '" + std::string(ev.content) + "'";
        break;
      case XmlEventKind::Comment:
        out += "comment '" + std::string(ev.content) + "'";
        break;
      case XmlEventKind::Declaration:
        out += "decl '" + std::string(ev.content) + "'";
        break;
      case XmlEventKind::ProcessingInstruction:
        out += "pi " + std::string(ev.name) + " '" + std::string(ev.content) + "'";
        break;
      case XmlEventKind::DocType:
        out += "doctype '" + std::string(ev.content) + "'";
        break;
      case XmlEventKind::Reference:
        out += "ref " + std::string(ev.name);
        break;
      case XmlEventKind::Eof:
        // The depth shows how many elements were still open: "<r><p>text" ends with depth=2.
        return out + "eof depth=" + std::to_string(reader.depth());
      case XmlEventKind::Error:
        // The events read before the failure stay in the result, so a test also pins down how far
        // the reader got.
        return out + "error: " + reader.error();
    }
    // The two returning cases skip this, so the result has no trailing newline.
    out += "\n";
  }
}

TEST(XmlPullReader, ReportsEventsAsWritten) {
  // Byte offsets in the errors point to the start of the offending construct ("<r><p></r>" gives
  // 6, where "</r>" begins), but for a NUL or a stray '<' to that byte itself: in "<a <b>" it is
  // 3.
  struct Case {
    const char* name;
    // A std::string and not a C string, because the NUL rows need an explicit length; a conversion
    // from a plain literal would stop at the first NUL.
    std::string xml;
    std::string events;
  } cases[] = {
      {"raw names, empty tags not expanded, text untrimmed", "<a:Root x='1'>  <B/><c ></c  ></a:Root>",
       "start a:Root[ x='1']\ntext '  '\nempty B[]\nstart c[ ]\nend c\nend a:Root\neof depth=0"},
      {"references split text and are not expanded", "<p>a&amp;b&#65;&nbsp;</p>",
       "start p[]\ntext 'a'\nref amp\ntext 'b'\nref #65\nref nbsp\nend p\neof depth=0"},
      {"declaration, doctype with internal subset, comment, PI, CDATA",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x>y\">]><!-- -- any <b> --><?pi "
       "data?><r><![CDATA[<x>&amp;]]></r>",
       "decl 'xml version=\"1.0\"'\ndoctype ' r [<!ENTITY e \"x>y\">]'\ncomment ' -- any <b> '\npi pi 'pi data'\n"
       "start r[]\ncdata '<x>&amp;'\nend r\neof depth=0"},
      {"byte-order mark skipped", "\xEF\xBB\xBF<r/>", "empty r[]\neof depth=0"},
      {"'>' inside a quoted value does not end the tag", "<r a=\"1>2\"/>", "empty r[ a=\"1>2\"]\neof depth=0"},
      {"end of input with open elements is a normal end", "<r><p>text",
       "start r[]\nstart p[]\ntext 'text'\neof depth=2"},
      {"empty input", "", "eof depth=0"},
      {"mismatched end tag", "<r><p></r>",
       "start r[]\nstart p[]\nerror: end tag </r> does not match the open element <p> at byte 6"},
      {"end tag without open element", "</r>", "error: end tag </r> without an open element at byte 0"},
      {"names compared case-sensitively", "<r></R>",
       "start r[]\nerror: end tag </R> does not match the open element <r> at byte 3"},
      {"lone ampersand", "<r>a & b</r>",
       "start r[]\ntext 'a '\nerror: '&' does not begin a complete reference at byte 5"},
      {"reference without semicolon at end", "<r>&amp",
       "start r[]\nerror: '&' does not begin a complete reference at byte 3"},
      {"empty reference", "<r>&;</r>", "start r[]\nerror: '&' does not begin a complete reference at byte 3"},
      {"tag cut off", "<r><Paragraph Type=\"Ac", "start r[]\nerror: tag cut off by the end of input at byte 3"},
      {"lone '<' at end", "<r><", "start r[]\nerror: markup cut off by the end of input at byte 3"},
      {"comment cut off", "<r><!-- x", "start r[]\nerror: comment cut off by the end of input at byte 3"},
      {"CDATA cut off", "<r><![CDATA[x", "start r[]\nerror: CDATA section cut off by the end of input at byte 3"},
      {"unknown markup", "<!FOO>", "error: unknown markup after '<!' at byte 0"},
      {"missing name", "< a>", "error: tag without an element name at byte 0"},
      {"'<' inside a tag", "<a <b>", "error: unexpected '<' inside a tag at byte 3"},
      {"NUL in a tag", std::string("<a\0>", 4), "error: NUL byte in markup at byte 2"},
      {"NUL in a value", std::string("<a b='\0'/>", 9), "error: NUL byte in markup at byte 6"},
      {"NUL in an end tag", std::string("<a></a\0>", 8), "start a[]\nerror: NUL byte in markup at byte 6"},
      {"UTF-16 without a mark", std::string("<\0r\0/\0>\0", 8), "error: NUL byte in markup at byte 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(events_of(c.xml), c.events) << c.name;
}

// Long tags and texts are looked through many bytes at a time: what ends a run (a quote, ">",
// "<", NUL, "&") is found wherever it falls against those steps, and nothing past the input's end
// is taken for it.
TEST(XmlPullReader, FindsRunEndsAtEveryOffsetOfALongRun) {
  // At 0 the padding vanishes, which also covers empty runs.
  for (std::size_t k = 0; k < 48; ++k) {
    const std::string pad(k, 'x');
    SCOPED_TRACE("padding " + std::to_string(k));
    // The value's own ">" and "<" and the other quote do not end it.
    const std::string value = pad + ">'<" + pad;
    // The padding serves as the second attribute's name too, so with k = 0 that attribute has
    // none; the start event still carries it, because tag content is passed on raw.
    EXPECT_EQ(events_of("<r a=\"" + value + "\" " + pad + "='1'>"),
              "start r[ a=\"" + value + "\" " + pad + "='1']\neof depth=1");
    // "<r a='" takes bytes 0 to 5, so the NUL sits at 6 + k.
    EXPECT_EQ(events_of("<r a='" + pad + std::string(1, '\0') + "'/>"),
              "error: NUL byte in markup at byte " + std::to_string(6 + k));
    // Six bytes of opening, k of value, the quote and a space, then k more put the '<' at 8 + 2k;
    // for k = 3 that is byte 14.
    EXPECT_EQ(events_of("<r a='" + pad + "' " + pad + "<"),
              "error: unexpected '<' inside a tag at byte " + std::to_string(8 + 2 * k));
    // A cut-off tag is reported at its own '<', so the offset stays 0 whatever the padding.
    EXPECT_EQ(events_of("<r a='" + pad + pad), "error: tag cut off by the end of input at byte 0");
    // With k = 0 nothing stands before or after the reference, and an empty run must give no text
    // event.
    EXPECT_EQ(events_of("<r>" + pad + "&amp;" + pad + "</r>"),
              "start r[]\n" + (k ? "text '" + pad + "'\n" : std::string()) + "ref amp\n" +
                  (k ? "text '" + pad + "'\n" : std::string()) + "end r\neof depth=0");
    // Text, unlike a tag, may run up to the end of input without an error.
    EXPECT_EQ(events_of("<r>" + pad + pad),
              "start r[]\n" + (k ? "text '" + pad + pad + "'\n" : std::string()) + "eof depth=1");
  }
}

TEST(XmlPullReader, ErrorIsSticky) {
  XmlPullReader reader("</x><a/>");
  EXPECT_EQ(reader.next().kind, XmlEventKind::Error);
  // "<a/>" is well formed, but the reader must not resume after the stray end tag.
  EXPECT_EQ(reader.next().kind, XmlEventKind::Error);
}

TEST(XmlPullReader, BoundsNestingDepth) {
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "<a>";
  XmlReaderOptions options;
  options.max_depth = 4;
  // The substr drops the four start lines. Each "<a>" is 3 bytes, so the fifth, the first one too
  // deep, begins at byte 12. Without an error, find gives npos and substr throws, which also fails
  // the test.
  EXPECT_EQ(events_of(deep, options).substr(events_of(deep, options).find("error")),
            "error: elements nested deeper than 4 at byte 12");
  // The bound is inclusive: five levels pass with a maximum of 5.
  options.max_depth = 5;
  EXPECT_EQ(events_of(deep, options).find("error"), std::string::npos);
  // The default bound stops a hostile file long before memory or a recursive walk would suffer.
  std::string hostile;
  for (int i = 0; i < 100000; ++i) hostile += "<a>";
  EXPECT_NE(events_of(hostile).find("error: elements nested deeper than 512"), std::string::npos);
}

TEST(XmlPullReader, AttributesRawWithMalformedOnesSkipped) {
  XmlPullReader reader("<p id=\"a&amp;b\" Type = 'Scene Heading' bare x=unquoted  =\"v\" e=\"\" id=\"second\"/>");
  const XmlEvent ev = reader.next();
  ASSERT_EQ(ev.kind, XmlEventKind::Empty);
  std::string seen;
  XmlAttributeIterator it = ev.attributes();
  XmlAttribute attr;
  // Only End stops the walk; after a malformed attribute the iterator carries on with the next
  // one.
  for (XmlAttributeStatus s; (s = it.next(attr)) != XmlAttributeStatus::End;) {
    if (s == XmlAttributeStatus::Malformed) {
      seen += "malformed;";
    } else {
      seen += std::string(attr.name) + "=" + std::string(attr.value) + ";";
    }
  }
  // The three malformed entries are the bare name, the unquoted value and the value without a
  // name. References stay unexpanded and the duplicate id is reported again.
  EXPECT_EQ(seen, "id=a&amp;b;Type=Scene Heading;malformed;malformed;malformed;e=;id=second;");
  // The first of two attributes with the same name wins, an empty value differs from an absent
  // one, and names are matched case-sensitively.
  EXPECT_EQ(find_xml_attribute(ev, "id"), "a&amp;b");
  EXPECT_EQ(find_xml_attribute(ev, "e"), "");
  EXPECT_EQ(find_xml_attribute(ev, "type"), std::nullopt);
}

TEST(XmlText, DecodesUtf8WithLineEndNormalisation) {
  std::string out, error;
  ASSERT_TRUE(decode_xml_text("a\r\nb\rc\n\r\r\nd Caf\xC3\xA9", out, error));
  // After "c" come "\n", a lone "\r" and a "\r\n" pair, which make three line ends, not four.
  EXPECT_EQ(out, "a\nb\nc\n\n\nd Caf\xC3\xA9");
  out.clear();
  EXPECT_FALSE(decode_xml_text("ok\xC3(", out, error));
  // Byte 2 is the lead byte \xC3, which "(" cannot continue.
  EXPECT_EQ(error, "invalid UTF-8 sequence at byte 2 of the text");
  EXPECT_FALSE(decode_xml_text("\xED\xA0\x80", out, error));  // an encoded surrogate
}

TEST(XmlText, References) {
  EXPECT_EQ(predefined_xml_entity("amp"), '&');
  EXPECT_EQ(predefined_xml_entity("quot"), '"');
  EXPECT_EQ(predefined_xml_entity("nbsp"), std::nullopt);
  struct Case {
    const char* name;
    bool ok;
    // Compared only for rows that are expected to decode.
    char32_t value;
  } cases[] = {{"#65", true, U'A'}, {"#x41", true, U'A'}, {"#xE9", true, U'\u00e9'}, {"#x1F600", true, U'\U0001F600'},
               {"#0", false, 0},    {"#xD800", false, 0}, {"#x110000", false, 0},    {"#99999999999", false, 0},
               {"#", false, 0},     {"#x", false, 0},     {"#12a", false, 0},        {"#X41", false, 0}};
  for (const auto& c : cases) {
    char32_t v = 0;
    std::string error;
    // Names come without '&' and ';', as the reader reports them. Refused are zero, a surrogate,
    // the first value past U+10FFFF, a number too big for 32 bits, missing or wrong digits, and an
    // upper-case X.
    EXPECT_EQ(decode_xml_char_ref(c.name, v, error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qc::readers
