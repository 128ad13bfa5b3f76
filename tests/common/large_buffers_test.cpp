#include "common/large_buffers.h"

#include <gtest/gtest.h>

#include <string>

namespace qc {
namespace {

// The hint is advice on room not yet written; whatever it does, a buffer's bytes, and the bytes
// beside it, are what they were, and a buffer already large enough is not moved.
TEST(LargeBuffers, TheHintKeepsEveryByte) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{100}, kLargeBufferBytes - 1, kLargeBufferBytes, std::size_t{9} << 20}) {
    std::string text = "kept";
    reserve_large(text, size);
    EXPECT_GE(text.capacity(), size);
    EXPECT_EQ(text, "kept");
    text.resize(text.capacity(), 'x');
    const char* before = text.data();
    reserve_large(text, size);
    EXPECT_EQ(text.data(), before) << "room that is there already is kept";
    prefer_large_pages(text.data() + 1, text.size() - 2);
    EXPECT_EQ(text.substr(0, 4), "kept");
    EXPECT_EQ(text.find_first_not_of('x', 4), std::string::npos);
  }
}

}  // namespace
}  // namespace qc
