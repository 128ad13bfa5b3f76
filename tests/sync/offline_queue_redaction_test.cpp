/*
 * Checks queue redaction as text in, text out, comparing exact strings so that member order and
 * omitted members are pinned too. The output is rebuilt from a small set of members that each pass
 * their own test, and manuscript content is replaced by its length and a digest. Text that does
 * not parse becomes an empty array, a bad id or type costs the entry, and a bad optional member
 * costs just that member. Besides the table there is a test of the nesting limit and one that
 * feeds in random queues and redacts them twice.
 */
#include "sync/offline_queue_redaction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/digest.h"

namespace qc::sync {
namespace {

// One table row: saved goes in, stored is the exact text expected back, and name labels a failure.
struct Case {
  const char* name;
  std::string saved;
  std::string stored;
};

// The argument must begin with a comma, as it is pasted right after the type member; an empty
// string gives the smallest valid entry. For example ,"retries":0 yields an entry with id, type
// and retries, in that order.
std::string entry(const std::string& members) { return R"([{"id":"op1","type":"validate")" + members + "}]"; }

// Content that is a string wins over a saved digest and length: "abc" yields 3 even where 9 was
// saved. Content that is not a string, such as 5, leaves a valid saved digest and the length 12 in
// place. Length counts code points while the digest runs over UTF-8 bytes, so a, an emoji and é
// give 3 characters but 1 + 4 + 2 = 7 bytes.
TEST(OfflineQueueRedaction, StoresExactlyTheRedactedText) {
  // The longest id allowed and one that is a character too long: the first entry is kept, the
  // second is dropped as a whole.
  const std::string id64(64, 'a'), id65(65, 'a');
  // Members come out in alphabetical order whatever order they were saved in, while entries keep
  // their place in the queue. params appears in the output just when it was saved, and becomes {}
  // if nothing in it passes or if it is no object.
  const std::vector<Case> cases = {
      {"object", R"({"id":"op1","type":"validate"})", "[]"},
      {"null", "null", "[]"},
      {"empty text", "", "[]"},
      {"not json", "queue?", "[]"},
      {"trailing garbage", R"([] x)", "[]"},
      {"comment", "[] // note", "[]"},
      {"white space after the value", "[]  \n", "[]"},
      {"elements all dropped",
       R"([1,"s",{},{"id":"a b","type":"validate"},{"id":"x","type":"sync"},{"id":"y","type":"Validate"}])", "[]"},
      {"id of 64 characters", R"([{"id":")" + id64 + R"(","type":"validate"}])",
       R"([{"id":")" + id64 + R"(","type":"validate"}])"},
      {"id of 65 characters", R"([{"id":")" + id65 + R"(","type":"validate"}])", "[]"},
      {"empty id", R"([{"id":"","type":"validate"}])", "[]"},
      {"numeric id", R"([{"id":7,"type":"validate"}])", "[]"},
      {"no type", R"([{"id":"op1"}])", "[]"},
      {"other members dropped, no params written", entry(R"(,"content":"secret","note":1)"),
       R"([{"id":"op1","type":"validate"}])"},
      {"params an array", entry(R"(,"params":[1,2])"), R"([{"id":"op1","params":{},"type":"validate"}])"},
      {"params empty", entry(R"(,"params":{})"), R"([{"id":"op1","params":{},"type":"validate"}])"},
      {"content abc", entry(R"(,"params":{"content":"abc"})"),
       R"([{"id":"op1","params":{"contentChars":3,"contentHash":"e71fa2190541574b","contentOmitted":true},"type":"validate"}])"},
      {"content empty", entry(R"(,"params":{"content":""})"),
       R"([{"id":"op1","params":{"contentChars":0,"contentHash":"cbf29ce484222325","contentOmitted":true},"type":"validate"}])"},
      {"content replaces a saved digest and length",
       entry(R"(,"params":{"contentHash":"0000000000000000","contentChars":9,"content":"abc","contentOmitted":false})"),
       R"([{"id":"op1","params":{"contentChars":3,"contentHash":"e71fa2190541574b","contentOmitted":true},"type":"validate"}])"},
      {"numeric content keeps valid digest and length",
       entry(R"(,"params":{"content":5,"contentHash":"0123456789abcdef","contentChars":12})"),
       R"([{"id":"op1","params":{"contentChars":12,"contentHash":"0123456789abcdef","contentOmitted":true},"type":"validate"}])"},
      {"digest of 15", entry(R"(,"params":{"contentHash":"0123456789abcde"})"),
       R"([{"id":"op1","params":{},"type":"validate"}])"},
      {"digest of 17", entry(R"(,"params":{"contentHash":"0123456789abcdef0"})"),
       R"([{"id":"op1","params":{},"type":"validate"}])"},
      {"digest with g", entry(R"(,"params":{"contentHash":"0123456789abcdeg"})"),
       R"([{"id":"op1","params":{},"type":"validate"}])"},
      {"upper-case digest kept", entry(R"(,"params":{"contentHash":"0123456789ABCDEF"})"),
       R"([{"id":"op1","params":{"contentHash":"0123456789ABCDEF"},"type":"validate"}])"},
      {"characters outside the BMP count once", entry(R"(,"params":{"content":"a\ud83d\ude00é"})"),
       R"([{"id":"op1","params":{"contentChars":3,"contentHash":")" + fnv1a_hex("a\xF0\x9F\x98\x80\xC3\xA9") +
           R"(","contentOmitted":true},"type":"validate"}])"},
      {"paragraph map rebuilt",
       entry(
           R"(,"params":{"paragraphMap":{"paragraphs":[{"start_offset":0,"id":"p1","end_offset":4,"text":"Call"},3],"extra":1}})"),
       R"([{"id":"op1","params":{"paragraphMap":{"paragraphs":[{"end_offset":4,"id":"p1","start_offset":0},{}]}},"type":"validate"}])"},
      {"paragraph map a string", entry(R"(,"params":{"paragraphMap":"p"})"),
       R"([{"id":"op1","params":{"paragraphMap":{"paragraphs":[]}},"type":"validate"}])"},
      {"paragraphs not an array", entry(R"(,"params":{"paragraphMap":{"paragraphs":{"id":"p"}}})"),
       R"([{"id":"op1","params":{"paragraphMap":{"paragraphs":[]}},"type":"validate"}])"},
      {"paragraph fields failing their rules",
       entry(R"(,"params":{"paragraphMap":{"paragraphs":[{"id":"a b","start_offset":"0","end_offset":null}]}})"),
       R"([{"id":"op1","params":{"paragraphMap":{"paragraphs":[{}]}},"type":"validate"}])"},
      {"kept params members",
       entry(
           R"(,"params":{"requestId":"r1","incremental":true,"povCharacterId":"c9","paragraphs":["text"],"title":"T"})"),
       R"([{"id":"op1","params":{"incremental":true,"povCharacterId":"c9","requestId":"r1"},"type":"validate"}])"},
      {"params members failing their tests",
       entry(
           R"(,"params":{"requestId":"r 1","incremental":"yes","povCharacterId":3,"contentChars":"3","contentOmitted":1})"),
       R"([{"id":"op1","params":{},"type":"validate"}])"},
      {"timestamp as a string dropped, retries 0 kept", entry(R"(,"timestamp":"1700000000","retries":0)"),
       R"([{"id":"op1","retries":0,"type":"validate"}])"},
      {"numbers keep their value", entry(R"(,"timestamp":1700000000123,"retries":1.5)"),
       R"([{"id":"op1","retries":1.5,"timestamp":1700000000123,"type":"validate"}])"},
      {"member order and queue order",
       R"([{"type":"validate","timestamp":2,"params":{},"retries":1,"id":"b"},{"id":"a","type":"validate"}])",
       R"([{"id":"b","params":{},"retries":1,"timestamp":2,"type":"validate"},{"id":"a","type":"validate"}])"},
      {"invalid UTF-8", "[{\"id\":\"op\xFF\",\"type\":\"validate\"}]", "[]"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so one run names each failing case.
    EXPECT_EQ(redact_offline_queue_json(c.saved), c.stored) << c.name;
  }
}

// nested(3) gives [[[]]]. The result is valid JSON for a depth of 1 or more; 0 gives an empty
// string.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OfflineQueueRedaction, RefusesNestingDeeperThan127Levels) {
  // The queue array is the first level; the entry's params hold the rest.
  auto queue_with_depth = [](std::size_t depth) {
    // The queue array, the entry and params already use three levels, so a depth of 127 asks for
    // nested(124). The depth must be at least 4: with 3 the member x has no value, and below that
    // the unsigned subtraction wraps.
    return R"([{"id":"op1","type":"validate","params":{"x":)" + nested(depth - 3) + "}}]";
  };
  // At the limit the queue is still parsed and just the unknown member x is dropped. One level
  // more and the whole text is refused, which gives the empty queue.
  EXPECT_EQ(redact_offline_queue_json(queue_with_depth(127)), R"([{"id":"op1","params":{},"type":"validate"}])");
  EXPECT_EQ(redact_offline_queue_json(queue_with_depth(128)), "[]");
  // A parser that recursed without a limit could exhaust its stack on this input, so the depth has
  // to be refused before that point.
  EXPECT_EQ(redact_offline_queue_json(nested(100000)), "[]");
  // Brackets inside strings are text, not nesting.
  const std::string brackets(300, '[');
  // 300 brackets are far beyond 127 levels, yet the entry survives. The string merely fails the
  // test for requestId, so that one member is dropped.
  EXPECT_EQ(
      redact_offline_queue_json(R"([{"id":"op1","type":"validate","params":{"requestId":")" + brackets + R"("}}])"),
      R"([{"id":"op1","params":{},"type":"validate"}])");
}

// A queue as the web interface might save it, with manuscript text in it.
std::string random_queue(std::mt19937& rng) {
  // Yields 0 to n - 1, so n must equal the length of the table being indexed: 5 ids, 4 types, 9
  // values. Change the number in the calls when a table grows or shrinks.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* ids[] = {"\"op\"", "\"a b\"", "7", "\"\"", "\"x\""};
  const char* types[] = {"\"validate\"", "\"sync\"", "\"Validate\"", "1"};
  const char* values[] = {"1", "-2.5", "\"t\"", "true", "null", "[]", "{}", "\"0123456789ABCDEF\"", "1e3"};
  std::string q = "[";
  const int n = pick(6);
  for (int i = 0; i < n; ++i) {
    if (i) q += ",";
    // About one element in eight is a bare value and not an object, which the redaction has to
    // drop.
    if (pick(8) == 0) {
      q += values[pick(9)];
      continue;
    }
    // Two of the five ids and one of the four types are acceptable, so about one object in ten
    // survives (2/5 times 1/4). Most queues shrink to nothing, which is why the test needs many
    // rounds.
    q += "{\"id\":" + std::string(ids[pick(5)]) + ",\"type\":" + types[pick(4)];
    q += ",\"timestamp\":" + std::string(values[pick(9)]);
    q += ",\"retries\":" + std::string(values[pick(9)]);
    q += ",\"params\":{";
    // Both this sentence and the paragraph text further down contain the word "dark", so the test
    // can look for leaked text with a single search.
    q += "\"content\":" + std::string(pick(2) ? "\"Chapter one. It was a dark night.\"" : values[pick(9)]);
    q += ",\"contentHash\":" + std::string(values[pick(9)]);
    q += ",\"contentChars\":" + std::string(values[pick(9)]);
    q += ",\"requestId\":" + std::string(ids[pick(5)]);
    q += ",\"paragraphMap\":{\"paragraphs\":[{\"id\":" + std::string(ids[pick(5)]) +
         ",\"start_offset\":" + values[pick(9)] + ",\"end_offset\":" + values[pick(9)] + ",\"text\":\"dark\"}," +
         values[pick(9)] + "]}";
    q += "}}";
  }
  return q + "]";
}

TEST(OfflineQueueRedaction, RedactingTwiceChangesNothingAndKeepsNoText) {
  // The fixed seed makes a failing round repeatable, and the queue itself is printed with the
  // failure.
  std::mt19937 rng(20240607);
  for (int i = 0; i < 500; ++i) {
    const std::string queue = random_queue(rng);
    const std::string once = redact_offline_queue_json(queue);
    // The first pass removes content and leaves a digest and a length. The second pass then sees
    // no content and has to accept those saved values unchanged, or a queue would lose data each
    // time it is redacted.
    EXPECT_EQ(redact_offline_queue_json(once), once) << queue;
    EXPECT_EQ(once.find("dark"), std::string::npos) << queue;
  }
}

}  // namespace
}  // namespace qc::sync
