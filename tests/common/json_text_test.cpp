#include "common/json_text.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace qc {
namespace {

// What write_json_string puts in a room of json_string_size bytes; a byte written past the room
// shows as a changed guard.
std::string written_in_place(std::string_view text) {
  const std::size_t size = json_string_size(text);
  std::string room(size + 1, '#');
  char* const end = write_json_string(room.data(), text);
  EXPECT_EQ(end, room.data() + size);
  EXPECT_EQ(room.back(), '#');
  room.pop_back();
  return room;
}

// The streamed string must be the tree writer's string, byte for byte, or fail with its message.
TEST(JsonTextWriter, StringsAreTheTreeWritersBytes) {
  std::string every_byte;
  for (int c = 1; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "",
      "plain",
      std::string("nul\0inside", 10),
      every_byte,
      "caf\xC3\xA9 \xE2\x80\xA8 \xEF\xBF\xBF \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "\"\\\"\\\\",
      "ends in escape\n",
      // Ill-formed: lone continuation, overlong, surrogate, past U+10FFFF, cut-off sequence.
      "a\x80",
      "b\xC0\xAF",
      "c\xED\xA0\x80",
      "d\xF4\x90\x80\x80",
      "e\xE2\x82",
      "\xFF",
  };
  for (const auto& text : cases) {
    std::string expected, expected_error;
    try {
      expected = Json(text).dump();
    } catch (const Json::exception& e) {
      expected_error = e.what();
    }
    std::string out = "[";
    JsonTextWriter w(out);
    w.string(text);
    if (expected_error.empty()) {
      ASSERT_TRUE(w.ok()) << w.error();
      EXPECT_EQ(out, "[" + expected) << text;
      // What sizes an answer's buffer before it is written, and what then fills its room.
      EXPECT_EQ(json_string_size(text), expected.size()) << text;
      EXPECT_EQ(written_in_place(text), expected) << text;
    } else {
      EXPECT_FALSE(w.ok()) << text;
      EXPECT_EQ(w.error(), expected_error);
    }
  }
}

// Plain runs are skipped many bytes at a time: a byte that needs an escape or a check must be
// found at every place in and across a step (of 8, 16 and 32 bytes), including the bytes just
// inside a step's edges, and in what is left after the last whole step.
TEST(JsonTextWriter, EveryPlaceOfASpecialByteIsSeen) {
  const std::string specials[] = {"\"",           "\\",   "\n",  std::string(1, '\0'), "\x1F", "\x7F", "\xC3\xA9",
                                  "\xE2\x80\x9C", "\x80", "\xC3"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 70; ++at) {
      std::string text(70, 'a');
      text.insert(at, special);
      std::string expected, expected_error;
      try {
        expected = Json(text).dump();
      } catch (const Json::exception& e) {
        expected_error = e.what();
      }
      std::string out;
      JsonTextWriter w(out);
      w.string(text);
      EXPECT_EQ(w.error(), expected_error) << testing::PrintToString(text);
      if (expected_error.empty()) {
        EXPECT_EQ(out, expected) << testing::PrintToString(text);
        EXPECT_EQ(json_string_size(text), expected.size()) << testing::PrintToString(text);
        EXPECT_EQ(written_in_place(text), expected) << testing::PrintToString(text);
      }
    }
  }
}

TEST(JsonTextWriter, TheFirstBadTextStopsTheWrite) {
  std::string out;
  JsonTextWriter w(out);
  w.raw('[');
  w.string("\xFF");
  const std::string first = w.error();
  w.string("fine");
  w.string("x\xC0");
  EXPECT_EQ(w.error(), first);
  EXPECT_EQ(out.find("fine"), std::string::npos);
}

}  // namespace
}  // namespace qc
