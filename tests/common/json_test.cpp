/*
 * Checks a JSON parse with a nesting bound: what is read whole, what is flagged as too deep, and
 * what throws. The tests build their deep input as runs of brackets, so the exact level is known.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace qc {
namespace {

// For example, nested(2, "1") gives "[[1]]".
std::string nested(int levels, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(BoundedJson, NestingUpToTheBoundIsReadWhole) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  // The bound is 512 levels and the object counts as one: with nested(511) inside it reaches 512
  // and passes, with nested(512) it reaches 513.
  const Case cases[] = {
      {"{}", false},
      {nested(512), false},
      {nested(513), true},
      {"{\"a\":" + nested(511) + "}", false},
      {"{\"a\":" + nested(512) + "}", true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json_bounded(c.text);
    EXPECT_EQ(parsed.too_deep, c.too_deep) << c.text.size();
    if (!c.too_deep) {
      EXPECT_EQ(parsed.value, Json::parse(c.text));
    }
  }
}

TEST(BoundedJson, AHostileDepthLeavesTheShallowKeysReadable) {
  // Deep enough that a recursive copy or dump of the whole value would overflow the stack.
  const std::string text = "{\"cmd\":\"x\",\"args\":" + nested(300000) + ",\"after\":1}";
  const auto parsed = parse_json_bounded(text);
  EXPECT_TRUE(parsed.too_deep);
  EXPECT_EQ(parsed.value.at("cmd"), "x");
  // This key stands behind the deep value, so the parse must go on past it.
  EXPECT_EQ(parsed.value.at("after"), 1);
  const Json copy = parsed.value;  // bounded, so copying is safe
  EXPECT_EQ(copy.at("cmd"), "x");
}

TEST(BoundedJson, MalformedTextStillThrows) {
  EXPECT_THROW(parse_json_bounded("{\"a\":"), Json::parse_error);
  // Dropping the first bracket leaves 599 opening and 600 closing, so the error comes at the very
  // end, long after the bound was passed.
  EXPECT_THROW(parse_json_bounded(nested(600).substr(1)), Json::parse_error);
}

}  // namespace
}  // namespace qc
