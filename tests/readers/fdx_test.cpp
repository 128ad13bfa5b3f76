/*
 * Feeds small FDX documents, built in memory, to the reader and compares its answers, largely as
 * exact JSON text. doc wraps a fragment in a complete file, and paragraphs_of turns the outcome,
 * good or bad, into one string, so that a single table can hold both kinds of case. Later tests
 * cover the title, JSON written during parsing, deep nesting, encodings and the copying of
 * paragraphs. Input that ends between tags or inside text succeeds with truncated set, while
 * malformed input is an error.
 */
#include "readers/fdx.h"

#include <gtest/gtest.h>

namespace qc::readers {
namespace {

// Everything before content takes exactly 100 bytes, and the byte positions in the expected errors
// depend on it. With empty content, the closing Content tag fills bytes 100 to 109, so a stray end
// tag passed in after is reported at byte 110.
std::string doc(std::string_view content, std::string_view after = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<FinalDraft "
         "DocumentType=\"Script\">\n<Content>" +
         std::string(content) + "</Content>" + std::string(after) + "</FinalDraft>";
}

// The JSON of the paragraphs only, or the error text.
std::string paragraphs_of(const std::string& xml) {
  const auto r = read_fdx_document(xml);
  // The prefix keeps an error apart from a JSON array, so one expected string can stand for either
  // outcome.
  if (!r.ok()) return "error: " + r.error();
  return fdx_parse_result_json(r.value())["paragraphs"].dump();
}

// The rows compare exact text, so optional keys must be absent when nothing set them. A paired tag
// with nothing inside still makes a paragraph with empty text, while a self-closing one makes
// none: the row for all kinds has five paragraphs and four results.
TEST(FdxReader, ParagraphContent) {
  // The NUL row gives std::string the length 53 because construction from a plain literal would
  // stop at the NUL. Text decode errors count bytes within the text, but parse errors count from
  // the start of the document: 100 for the wrapper, 25 for the Paragraph tag, 6 for the Text tag
  // and 1 for the x put the mismatched end tag at byte 132.
  struct Case {
    const char* name;
    // References are replaced in text but stay as written in attribute values such as Number. A
    // RevisionID marks the paragraph as revised even when it is empty, whether it stands on the
    // paragraph or on its Text.
    std::string xml;
    std::string paragraphs;
  } cases[] = {
      {"plain action has exactly two keys", doc("<Paragraph Type=\"Action\"><Text>Hi</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"Hi"}])"},
      {"runs joined, not trimmed",
       doc("<Paragraph Type=\"Scene Heading\"><Text>INT. HOUSE</Text><Text> - DAY</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"SceneHeading"},"text":"INT. HOUSE - DAY"}])"},
      {"missing Type is Unknown with empty value", doc("<Paragraph><Text>x</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Unknown","value":""},"text":"x"}])"},
      {"Type compared case-sensitively",
       doc("<Paragraph Type=\"scene heading\"/><Paragraph Type=\"scene heading\"></Paragraph>"),
       R"([{"paragraph_type":{"type":"Unknown","value":"scene heading"},"text":""}])"},
      {"self-closing paragraph yields nothing", doc("<Paragraph Type=\"Action\"/>"), "[]"},
      {"all kinds",
       doc("<Paragraph Type=\"Character\"/><Paragraph Type=\"Dialogue\"></Paragraph><Paragraph "
           "Type=\"Parenthetical\"></Paragraph>"
           "<Paragraph Type=\"Transition\"></Paragraph><Paragraph Type=\"Shot\"></Paragraph>"),
       R"([{"paragraph_type":{"type":"Dialogue"},"text":""},{"paragraph_type":{"type":"Parenthetical"},"text":""},)"
       R"({"paragraph_type":{"type":"Transition"},"text":""},{"paragraph_type":{"type":"Shot"},"text":""}])"},
      {"references in text",
       doc("<Paragraph Type=\"Action\"><Text>a &amp; b &#65;&#x42; &nbsp;&lt;&gt;&apos;&quot;</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"a & b AB &nbsp;<>'\""}])"},
      {"attributes raw, first occurrence wins, malformed skipped",
       doc("<Paragraph Type=\"Scene Heading\" Number=\"1&amp;2\" id=\" g1 \" bad Number=\"9\" RevisionID=\"\" "
           "StartsNewPage=\"TRUE\"><Text>X</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"SceneHeading"},"text":"X","scene_number":"1&amp;2","paragraph_id":" g1 ",)"
       R"("starts_new_page":true,"revision_id":"","revised":true}])"},
      {"first occurrence wins past the first sixteen attributes too",
       doc("<Paragraph" +
           [] {
             // Twenty fillers, x0 to x19, push Type and Number past the sixteenth place. The
             // second Type, the second Number and the second x3 must be ignored, which leaves a
             // scene heading numbered 7.
             std::string fill;
             for (int i = 0; i < 20; ++i) fill += " x" + std::to_string(i) + "=\"\"";
             return fill;
           }() +
           " Type=\"Scene Heading\" Number=\"7\" Type=\"Shot\" Number=\"9\" x3=\"\"><Text>X</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"SceneHeading"},"text":"X","scene_number":"7"}])"},
      {"only the names read are matched, whole: near names of the same length or first byte pass",
       doc("<Paragraph Tape=\"Shot\" Types=\"Shot\" Typ=\"Shot\" ID=\"a\" id2=\"b\" Numbers=\"3\" "
           "RevisionId=\"r\" Type=\"Action\"><Text Revise=\"1\" RevisionIDs=\"\">X</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"X"}])"},
      {"StartsNewPage values",
       doc("<Paragraph Type=\"Action\" StartsNewPage=\"on\"></Paragraph><Paragraph Type=\"Action\" "
           "StartsNewPage=\"Yes\">"
           "</Paragraph><Paragraph Type=\"Action\" StartsNewPage=\"1\"></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":""},{"paragraph_type":{"type":"Action"},"text":"","starts_new_page":true},)"
       R"({"paragraph_type":{"type":"Action"},"text":"","starts_new_page":true}])"},
      {"Text revision marks",
       doc("<Paragraph Type=\"Action\"><Text Revised=\"0\">a</Text></Paragraph>"
           "<Paragraph Type=\"Action\"><Text Revised=\"yes\">b</Text></Paragraph>"
           "<Paragraph Type=\"Action\"><Text RevisionID=\"\">c</Text></Paragraph>"
           "<Paragraph Type=\"Action\"><Text Revised=\"0\" Revised=\"1\">d</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"a"},{"paragraph_type":{"type":"Action"},"text":"b","revised":true},)"
       R"({"paragraph_type":{"type":"Action"},"text":"c","revised":true},{"paragraph_type":{"type":"Action"},"text":"d"}])"},
      {"only character data directly inside a direct Text counts",
       doc("<Paragraph Type=\"Action\">loose<Text>a<Style>nested</Style>b<![CDATA[cdata]]><!--c--></Text>"
           "<Group><Text>deep</Text></Group></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"ab"}])"},
      {"script notes",
       doc("<Paragraph Type=\"Action\"><ScriptNote><Paragraph><Text>See</Text></Paragraph><Paragraph><Text> note</Text>"
           "</Paragraph></ScriptNote><Text>body</Text><ScriptNote/><ScriptNote></ScriptNote></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"body","script_notes":["See note",""]}])"},
      {"line ends normalised in text", doc("<Paragraph Type=\"Action\"><Text>a\r\nb\rc</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"a\nb\nc"}])"},
      {"paragraphs nested deeper and in a second Content are not read",
       doc("<Group><Paragraph Type=\"Action\"><Text>deep</Text></Paragraph></Group>",
           "<Content><Paragraph Type=\"Action\"><Text>second</Text></Paragraph></Content>"),
       "[]"},
      {"dual dialogue directly inside Content",
       doc("<Paragraph Type=\"Action\"><Text>before</Text></Paragraph><DualDialogue><Paragraph Type=\"Character\">"
           "<Text>A</Text></Paragraph><Paragraph Type=\"Dialogue\"><Text>Hi</Text></Paragraph></DualDialogue>"
           "<Paragraph Type=\"Action\"><Text>after</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"before"},{"paragraph_type":{"type":"Character"},"text":"A","dual_dialogue":true},)"
       R"({"paragraph_type":{"type":"Dialogue"},"text":"Hi","dual_dialogue":true},{"paragraph_type":{"type":"Action"},"text":"after"}])"},
      {"dual dialogue wrapped in a paragraph of its own, as Final Draft writes it",
       doc("<Paragraph Type=\"Action\"><Text>before</Text></Paragraph><Paragraph Type=\"General\">\n <DualDialogue>"
           "<Paragraph Type=\"Character\"><Text>A</Text></Paragraph><Group><Paragraph Type=\"Action\"/></Group>"
           "<Paragraph Type=\"Dialogue\"><Text>Hi</Text></Paragraph></DualDialogue>\n</Paragraph>"
           "<Paragraph Type=\"Action\"><Text>after</Text></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"before"},{"paragraph_type":{"type":"Character"},"text":"A","dual_dialogue":true},)"
       R"({"paragraph_type":{"type":"Dialogue"},"text":"Hi","dual_dialogue":true},{"paragraph_type":{"type":"Action"},"text":"after"}])"},
      {"a DualDialogue that is not the paragraph's first child is not a block",
       doc("<Paragraph Type=\"Action\"><Text>x</Text><DualDialogue><Paragraph Type=\"Dialogue\"><Text>Hi</Text>"
           "</Paragraph></DualDialogue></Paragraph>"),
       R"([{"paragraph_type":{"type":"Action"},"text":"x"}])"},
      {"mismatched end tag", doc("<Paragraph Type=\"Action\"><Text>x</Paragraph></Text>"),
       "error: XML parse error: end tag </Paragraph> does not match the open element <Text> at byte 132"},
      {"lone ampersand", doc("<Paragraph Type=\"Action\"><Text>a & b</Text></Paragraph>"),
       "error: XML parse error: '&' does not begin a complete reference at byte 133"},
      {"invalid character reference", doc("<Paragraph Type=\"Action\"><Text>&#0;</Text></Paragraph>"),
       "error: XML character reference error: not an allowed character in character reference &#0;"},
      {"text that is not UTF-8", doc("<Paragraph Type=\"Action\"><Text>\xFF</Text></Paragraph>"),
       "error: Text decode error: invalid UTF-8 sequence at byte 0 of the text"},
      {"a NUL in the text, as XML has no such character",
       doc(std::string("<Paragraph Type=\"Action\"><Text>a\0b</Text></Paragraph>", 53)),
       "error: Text decode error: NUL byte at byte 1 of the text"},
      {"reference name that is not UTF-8", doc("<Paragraph Type=\"Action\"><Text>&a\xFF;</Text></Paragraph>"),
       "error: XML reference decode error: the name of a reference is not valid UTF-8"},
      {"errors outside paragraphs fail too", doc("", "</Other>"),
       "error: XML parse error: end tag </Other> does not match the open element <FinalDraft> at byte 110"},
  };
  // A mismatch does not stop the loop, so one run reports every failing row by its name.
  for (const auto& c : cases) EXPECT_EQ(paragraphs_of(c.xml), c.paragraphs) << c.name;
}

// The title is the text of the first paragraph in the title page's Content that has any
// characters. Two spaces are enough, an empty Text is passed over, and the header's lone dot is
// not taken although it comes earlier in the file.
TEST(FdxReader, Title) {
  struct Case {
    const char* name;
    std::string after_content;
    std::string title;
  } cases[] = {
      {"no title page", "", ""},
      {"first non-empty title-page paragraph",
       "<TitlePage><Content><Paragraph><Text></Text></Paragraph><Paragraph><Text>MY FILM</Text></Paragraph>"
       "<Paragraph><Text>by</Text></Paragraph></Content></TitlePage>",
       "MY FILM"},
      {"spaces count as text", "<TitlePage><Content><Paragraph><Text>  </Text></Paragraph></Content></TitlePage>",
       "  "},
      {"the header and footer of the title page give no title",
       "<TitlePage><HeaderAndFooter><Header><Paragraph><DynamicLabel Type=\"Page "
       "#\"/><Text>.</Text></Paragraph></Header>"
       "</HeaderAndFooter><Content><Paragraph><Text>REAL TITLE</Text></Paragraph></Content></TitlePage>",
       "REAL TITLE"},
      {"title-page paragraphs do not become body paragraphs",
       "<TitlePage><Content><Paragraph Type=\"Action\"><Text>T</Text></Paragraph></Content></TitlePage>", "T"},
  };
  for (const auto& c : cases) {
    const auto r = read_fdx_document(doc("<Paragraph Type=\"Action\"><Text>body</Text></Paragraph>", c.after_content));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->title, c.title) << c.name;
    // The body has one paragraph; a second would mean that a title-page paragraph had leaked into
    // it.
    EXPECT_EQ(r->paragraphs.size(), 1u) << c.name;
    EXPECT_FALSE(r->truncated) << c.name;
  }
}

// A leading byte order mark must not change the paragraphs, and the accented letter must come out
// as its two raw UTF-8 bytes, not as an escape.
TEST(FdxReader, WholeResultJsonAndByteOrderMark) {
  const std::string xml = doc("<Paragraph Type=\"Action\"><Text>Caf\xC3\xA9</Text></Paragraph>");
  const auto plain = read_fdx_document(xml);
  const auto with_bom = read_fdx_document("\xEF\xBB\xBF" + xml);
  ASSERT_TRUE(plain.ok() && with_bom.ok());
  EXPECT_EQ(plain->paragraphs, with_bom->paragraphs);
  EXPECT_EQ(serialize_fdx_parse_result(plain.value()).value(),
            "{\"title\":\"\",\"paragraphs\":[{\"paragraph_type\":{\"type\":\"Action\"},\"text\":\"Caf\xC3\xA9\"}],"
            "\"parser_version\":\"3\"}");
  // A root without Content is a valid, empty screenplay, and the title and paragraphs keys are
  // still written for it.
  const auto empty = read_fdx_document("<FinalDraft/>");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(serialize_fdx_parse_result(empty.value()).value(), R"({"title":"","paragraphs":[],"parser_version":"3"})");
}

// The answer written while parsing is the records' answer, and fails as it fails: a parse error
// met after paragraphs were written wins over them, and over a write error before it.
TEST(FdxReader, AnswerWrittenWhileParsingEqualsTheRecordsAnswer) {
  // Placed after the content, so a writer that works during parsing meets the title last, although
  // title is the first key in the serialized answers above.
  const std::string title_page =
      "<TitlePage><Content><Paragraph><Text>TITLE &amp; MORE</Text></Paragraph></Content></TitlePage>";
  // The outer Paragraph is only a wrapper and must give no record of its own. The row that uses
  // this adds a bare block as well, so both forms are compared.
  const std::string dual =
      "<Paragraph><DualDialogue><Paragraph Type=\"Character\"><Text>A</Text></Paragraph>"
      "<Paragraph Type=\"Dialogue\"><Text>Hi.</Text></Paragraph></DualDialogue></Paragraph>";
  // The byte FF in Number passes the parser, which keeps attribute values raw, and fails only when
  // written as JSON. The next row adds a stray end tag after such a paragraph, so both errors are
  // present and the parse error must be the one reported.
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"title page after the content", doc("<Paragraph Type=\"Action\"><Text>Rain.</Text></Paragraph>", title_page)},
      {"dual dialogue in its wrapper and bare",
       doc(dual + "<DualDialogue><Paragraph><Text>B</Text></Paragraph></DualDialogue>")},
      {"no paragraphs", doc("")},
      {"not a screenplay at all", "<FinalDraft/>"},
      {"parse error after paragraphs", doc("<Paragraph Type=\"Action\"><Text>Rain.</Text></Paragraph><Text>")},
      {"write error (a number that is not UTF-8)",
       doc("<Paragraph Type=\"Scene Heading\" Number=\"\xFF\"><Text>X</Text></Paragraph>")},
      {"write error, then a parse error", doc("<Paragraph Number=\"\xFF\"><Text>X</Text></Paragraph></Paragraph>")},
      {"truncated", "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>Rain.</Text></Paragraph>"},
  };
  // Reading into records and then writing them is the reference path. The streamed answer must
  // agree with it: the same bytes on success, the same message on failure, and a code that tells
  // which stage failed.
  for (const auto& c : cases) {
    const auto records = read_fdx_document(c.xml);
    const auto streamed = write_fdx_document_json(c.xml);
    // Parse errors are tested first because they outrank write errors, and there are records to
    // write only when parsing succeeded.
    if (!records.ok()) {
      ASSERT_FALSE(streamed.ok()) << c.name;
      EXPECT_EQ(streamed.error_record().code, kFdxParseFailed) << c.name;
      EXPECT_EQ(streamed.error(), records.error()) << c.name;
      continue;
    }
    const auto written = write_fdx_parse_result_json(records.value());
    if (!written.ok()) {
      ASSERT_FALSE(streamed.ok()) << c.name;
      EXPECT_EQ(streamed.error_record().code, kFdxWriteFailed) << c.name;
      EXPECT_EQ(streamed.error(), written.error().text) << c.name;
      continue;
    }
    ASSERT_TRUE(streamed.ok()) << c.name << ": " << streamed.error();
    EXPECT_EQ(streamed.value(), written.value()) << c.name;
  }
}

// Elements still open at the end of input count as finished there: the paragraph cut at "tw" is
// kept as the second record with that text, and the cut dual-dialogue block keeps its one complete
// paragraph.
TEST(FdxReader, TruncatedInputKeepsWhatWasReadAndSaysSo) {
  struct Case {
    const char* name;
    std::string xml;
    std::size_t paragraphs;
    std::string last_text;
  } cases[] = {
      {"cut inside character data",
       "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>one</Text></Paragraph><Paragraph "
       "Type=\"Action\"><Text>tw",
       2, "tw"},
      {"cut after a complete paragraph", "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>one</Text></Paragraph>",
       1, "one"},
      {"cut inside a dual-dialogue block",
       "<FinalDraft><Content><Paragraph><DualDialogue><Paragraph Type=\"Character\"><Text>A</Text></Paragraph>", 1,
       "A"},
      {"nothing but the declaration", "<?xml version=\"1.0\"?>\n", 0, ""},
      {"empty text", "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto r = read_fdx_document(c.xml);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_TRUE(r->truncated) << c.name;
    ASSERT_EQ(r->paragraphs.size(), c.paragraphs) << c.name;
    // back() needs a non-empty list, so rows that expect no paragraphs skip the text check.
    if (c.paragraphs) {
      EXPECT_EQ(r->paragraphs.back().text, c.last_text) << c.name;
    }
  }
  // A tag cut off by the end of input is malformed, not truncated.
  const auto cut_tag = read_fdx_document("<FinalDraft><Content><Paragraph Type=\"Act");
  ASSERT_FALSE(cut_tag.ok());
  EXPECT_EQ(cut_tag.error().rfind("XML parse error: ", 0), 0u);
}

// The 200000 open tags go far beyond the depth the reader allows. They are also never closed, so
// the depth error must win over treating the input as merely cut short.
TEST(FdxReader, HostileNestingIsAnErrorNotACrash) {
  std::string xml = "<FinalDraft><Content><Paragraph Type=\"Action\">";
  for (int i = 0; i < 200000; ++i) xml += "<Text>";
  const auto r = read_fdx_document(xml);
  ASSERT_FALSE(r.ok());
  // Only a fragment of the message is fixed, so the limit may change without touching this test.
  EXPECT_NE(r.error().find("nested deeper"), std::string::npos);
}

// Two-byte text puts a NUL beside every ASCII character, so its tags cannot be matched byte by
// byte. It must be refused, because an empty successful answer would hide that nothing was read.
TEST(FdxReader, Utf16WithoutAByteOrderMarkIsMalformedNotEmpty) {
  const std::string utf8 =
      "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>Hi</Text></Paragraph></Content></FinalDraft>";
  for (bool little_endian : {true, false}) {
    std::string utf16;
    for (char c : utf8) {
      // Big endian puts the zero byte first and little endian puts it second: the opening angle
      // bracket becomes 00 3C or 3C 00.
      if (!little_endian) utf16 += '\0';
      utf16 += c;
      if (little_endian) utf16 += '\0';
    }
    const auto r = read_fdx_document(utf16);
    ASSERT_FALSE(r.ok()) << (little_endian ? "LE" : "BE");
    EXPECT_NE(r.error().find("NUL byte in markup"), std::string::npos) << r.error();
  }
}

// The input sets every optional text and one note, so that a field left out of the copy or the
// comparison would show. General is not a known type here and is kept as the value of Unknown.
TEST(FdxReader, ParagraphCopiesAreDeepAndCompareByValue) {
  const auto r = read_fdx_document(
      doc("<Paragraph Type=\"General\" Number=\"4\" id=\"g\" RevisionID=\"2\"><ScriptNote><Paragraph><Text>n</Text>"
          "</Paragraph></ScriptNote><Text>x</Text></Paragraph>"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->paragraphs.size(), 1u);
  const FdxParagraph& original = r->paragraphs[0];
  FdxParagraph copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_NE(&*copy.scene_number, &*original.scene_number);  // the copy owns its own texts

  struct Case {
    const char* name;
    void (*change)(FdxParagraph&);
  } cases[] = {
      {"type value", [](FdxParagraph& p) { p.paragraph_type.value = "Other"; }},
      {"type value absent", [](FdxParagraph& p) { p.paragraph_type.value = std::nullopt; }},
      {"scene number", [](FdxParagraph& p) { p.scene_number = "5"; }},
      {"paragraph id absent", [](FdxParagraph& p) { p.paragraph_id = std::nullopt; }},
      {"revision id", [](FdxParagraph& p) { p.revision_id = ""; }},
      {"script notes",
       [](FdxParagraph& p) {
         // Keeps the old note and adds an empty one, so the two lists differ only in length.
         p.script_notes = std::vector<std::string>{"n", ""};
       }},
      {"no script notes", [](FdxParagraph& p) { p.script_notes = std::vector<std::string>{}; }},
      {"dual dialogue", [](FdxParagraph& p) { p.dual_dialogue = true; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps the changes from adding up, so each inequality comes from
    // one change.
    FdxParagraph changed = original;
    c.change(changed);
    EXPECT_NE(changed, original) << c.name;
    // The earlier copy records the original's state and shows that changing another copy did not
    // reach it.
    EXPECT_EQ(original, copy) << c.name;
  }
  // An empty list of notes is the same as none.
  FdxParagraph a, b;
  a.script_notes = std::vector<std::string>{};
  EXPECT_EQ(a, b);
  EXPECT_EQ(
      fdx_parse_result_json(r.value())["paragraphs"].dump(),
      R"([{"paragraph_type":{"type":"Unknown","value":"General"},"text":"x","scene_number":"4","paragraph_id":"g",)"
      R"("revision_id":"2","revised":true,"script_notes":["n"]}])");
}

// The result is built by hand because bad bytes in a paragraph's text already fail in the reader.
// Here the byte must get as far as the serializer, which has to return an error with a message.
TEST(FdxReader, SerializeReportsTextThatIsNotUtf8) {
  FdxParseResult result;
  result.title = "\xFF";
  const auto json = serialize_fdx_parse_result(result);
  ASSERT_FALSE(json.ok());
  EXPECT_FALSE(json.error().text.empty());
}

}  // namespace
}  // namespace qc::readers
