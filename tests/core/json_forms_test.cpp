// Record readers and writers, and the written forms of results and event payloads.
#include <gtest/gtest.h>

#include "core/json_forms.h"
#include "core/json_write.h"

namespace qc {
namespace {

// The keys stand in the order the writer emits, because the test below compares this text byte for
// byte with the serialized record. Adding a space or moving a key here would break that
// comparison, though the reader would still accept the text.
constexpr const char* kSettingsAll =
    R"({"frequency":"on_save","paused":true,"includeNonCompile":false,"includeResearch":true,"title":null,"excludedUnitIds":["u1","u2"]})";

TEST(SourceSettingsForm, ReadsAllSixKeysAndWritesThemBackInDeclaredOrder) {
  auto s = deserialize_source_settings(Json::parse(kSettingsAll));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->frequency, ValidationFrequency::OnSave);
  // A null title reads as an absent value, and the comparison on the next line shows that absence
  // is written back as null instead of the key being left out.
  EXPECT_FALSE(s->title.has_value());
  EXPECT_EQ(serialize_source_settings(*s), kSettingsAll);
  // Keys in any order read the same.
  auto shuffled = deserialize_source_settings(Json::parse(
      R"({"excludedUnitIds":["u1","u2"],"title":null,"includeResearch":true,"paused":true,"includeNonCompile":false,"frequency":"on_save"})"));
  ASSERT_TRUE(shuffled);
  EXPECT_EQ(*shuffled, *s);
}

// One row of the table below. The text goes through Json::parse first, so it must be well-formed
// JSON with a fault in its form alone. The error is compared whole, and an empty string, not a
// null pointer, marks acceptance because the loop reads its first character.
struct Refusal {
  const char* json;
  const char* error;  // empty: accepted
};

TEST(SourceSettingsForm, RefusesWhatTheFormDoesNotAllow) {
  // The first row is the baseline: it has no title and is accepted, so title may be left out while
  // excludedUnitIds may not. The other object rows change one thing against it, which ties the
  // message to that change. The last two rows show that null and an array are refused as the whole
  // record.
  const Refusal cases[] = {
      {R"({"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})",
       ""},
      {R"({"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false})",
       "missing field `excludedUnitIds`"},
      {R"({"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":null})",
       "invalid type: null, expected a sequence"},
      {R"({"frequency":"On_save","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})",
       "unknown variant `On_save`, expected one of `manual`, `on_save`, `idle`"},
      {R"({"frequency":"onSave","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})",
       "unknown variant `onSave`, expected one of `manual`, `on_save`, `idle`"},
      {R"({"frequency":null,"paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})",
       "invalid type: null, expected string or map"},
      {R"({"frequency":"idle","paused":0,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"frequency":"idle","paused":"true","includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[null]})",
       "invalid type: null, expected a string"},
      {R"({"frequency":"idle","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[],"projectId":"p"})",
       "unknown field `projectId`, expected one of `frequency`, `paused`, `includeNonCompile`, `includeResearch`, "
       "`title`, `excludedUnitIds`"},
      {R"(null)", "invalid type: null, expected struct SourceSettings"},
      {R"([])", "invalid type: sequence, expected struct SourceSettings"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_source_settings(Json::parse(c.json));
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    } else {
      // This ends the test at the first row wrongly accepted, since the next line needs a refusal
      // to read its message from.
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

// These cases use the text reader and not Json::parse, because a repeated key has to be caught
// while the text is being read: a parsed object holds one value per key, so the repeat would be
// gone.
TEST(StoredText, RefusesARepeatedKeyAndTrailingText) {
  EXPECT_TRUE(
      deserialize_source_scope_text(R"({"includeResearch":false,"includeNonCompile":true,"excludedUnitIds":[]})"));
  // White space around the object is allowed, here a leading space and a final newline, whereas
  // the stray x further down is refused as trailing text.
  EXPECT_TRUE(deserialize_source_scope_text(
      " {\"includeResearch\":false,\"includeNonCompile\":true,\"excludedUnitIds\":[]}\n"));
  auto twice = deserialize_source_scope_text(
      R"({"includeResearch":false,"includeNonCompile":true,"excludedUnitIds":[],"includeResearch":true})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `includeResearch`");
  EXPECT_FALSE(
      deserialize_source_scope_text(R"({"includeResearch":false,"includeNonCompile":true,"excludedUnitIds":[]} x)"));
  // The literal is not raw, so the escape puts a real 0xFF byte into the string. That byte can't
  // occur in UTF-8, and the reader refuses the text.
  EXPECT_FALSE(deserialize_source_scope_text(
      "{\"includeResearch\":false,\"includeNonCompile\":true,\"excludedUnitIds\":[\"\xff\"]}"));
  EXPECT_FALSE(deserialize_source_scope_text(""));
}

TEST(SourceScopeForm, WritesTheScopeTextTheStoreCompares) {
  // The members are set by position: includeResearch, includeNonCompile, excludedUnitIds. The text
  // is checked exactly, so key order and the absence of spaces are part of the form.
  SourceScope s{false, true, {}};
  EXPECT_EQ(serialize_source_scope(s), R"({"includeResearch":false,"includeNonCompile":true,"excludedUnitIds":[]})");
  auto extra = deserialize_source_scope(
      Json::parse(R"({"includeResearch":false,"includeNonCompile":true,"excludedUnitIds":[],"excluded":[]})"));
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error(),
            "unknown field `excluded`, expected one of `includeResearch`, `includeNonCompile`, `excludedUnitIds`");
}

// Elements are matched by position, so true, false and the list become includeResearch,
// includeNonCompile and excludedUnitIds. The settings record has no such form and refuses an
// array.
TEST(SourceScopeForm, AnArrayOfTheThreeMembersInOrderIsTheSameScope) {
  auto read = deserialize_source_scope(Json::parse(R"([true,false,["A","B"]])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(serialize_source_scope(*read),
            R"({"includeResearch":true,"includeNonCompile":false,"excludedUnitIds":["A","B"]})");
  // Too few and too many elements are both refused by count, so a fourth element is not silently
  // ignored. The last row has the right count and fails on the type of its third element.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"([true,false])", "invalid length 2, expected struct SourceScope with 3 elements"},
      {R"([true,false,[],1])", "invalid length 4, expected struct SourceScope with 3 elements"},
      {R"([false,true,"A"])", "invalid type: string \"A\", expected a sequence"},
  };
  for (const auto& [json, error] : refused) {
    auto r = deserialize_source_scope(Json::parse(json));
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error(), error) << json;
  }
  // The stored scope text is read by the same reader.
  EXPECT_TRUE(deserialize_source_scope_text("[false,true,[]]"));
}

TEST(DiagnosticNames, ParseOnlyTheExactNames) {
  EXPECT_EQ(parse_diagnostic_subsystem("diagnostics"), DiagnosticSubsystem::Diagnostics);
  EXPECT_EQ(parse_diagnostic_subsystem("parser"), DiagnosticSubsystem::Parser);
  // Matching is case-sensitive, trims nothing and takes no near match; the empty text is refused
  // as well.
  for (const char* bad : {"Parser", "parsers", "", " sync"}) EXPECT_FALSE(parse_diagnostic_subsystem(bad)) << bad;
}

TEST(Writer, WritesAListOfTextsInItsOrder) {
  EXPECT_EQ(text_list_json({}).dump(), "[]");
  EXPECT_EQ(text_list_json({"b", "a"}).dump(), R"(["b","a"])");
}

TEST(Writer, AnswersItsMessageForTextThatIsNotUtf8InsteadOfThrowing) {
  // The 0xFE byte can't occur in UTF-8, so this value can be built in memory but not written as
  // JSON text. The writer turns that into a failed result its caller can test.
  const Json bad = {{"success", true}, {"cloud_sync_warning", std::string("/home/\xfe/x")}};
  auto written = write_json(bad);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
  EXPECT_TRUE(write_json(Json("caf\xc3\xa9")));
  EXPECT_EQ(*write_json(Json("caf\xc3\xa9\x01")), "\"caf\xc3\xa9\\u0001\"");
}

}  // namespace
}  // namespace qc
