/*
 * Exercises the success and failure sides of the result types, with and without a value. The two
 * tests differ in what error() gives: text for Result and Status, the error object itself for
 * Expected with its own error type.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/expected.h"
#include "common/result.h"

namespace qc {
namespace {

struct Refusal {
  int code = 0;
};

Result<std::unique_ptr<int>> boxed(bool good) {
  if (!good) return fail("no box");
  return std::make_unique<int>(7);
}

TEST(Expected, ResultShowsItsErrorAsText) {
  auto bad = boxed(false);
  ASSERT_FALSE(bad);
  // The reference is read before take_error moves the error out on the next check.
  const std::string& text = bad.error();
  EXPECT_EQ(text, "no box");
  EXPECT_EQ(std::move(bad).take_error().text, "no box");

  auto good = boxed(true);
  ASSERT_TRUE(good.ok());
  std::unique_ptr<int> taken = *std::move(good);  // a move-only value leaves by move
  EXPECT_EQ(*taken, 7);

  Status done;
  EXPECT_TRUE(done.ok());
  Status refused = fail("refused");
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "refused");
  EXPECT_EQ(std::move(refused).take_error().text, "refused");
}

TEST(Expected, OtherErrorTypesShowTheErrorItself) {
  Expected<std::string, Refusal> bad = Refusal{3};
  EXPECT_EQ(bad.error().code, 3);
  Expected<std::string, Refusal> good = std::string("text");
  // The size is read first, since value() on an rvalue may leave the string moved from.
  EXPECT_EQ(good->size(), 4u);
  EXPECT_EQ(std::move(good).value(), "text");

  Expected<void, Refusal> refused = Refusal{5};
  EXPECT_FALSE(refused);
  EXPECT_EQ(std::move(refused).error().code, 5);
}

}  // namespace
}  // namespace qc
