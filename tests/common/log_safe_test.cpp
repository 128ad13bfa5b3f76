/*
 * Checks the short forms in which paths and error descriptions can be logged: a tag for a path,
 * and a single word for the kind of an error. The two error tests differ on a miss:
 * error_kind_label gives nothing, error_kind_or_unknown gives "unknown".
 */
#include "common/log_safe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qc {
namespace {

TEST(PathLogTag, IsStableAndSensitiveToEveryByte) {
  EXPECT_EQ(path_log_tag("abc"), "path#e71fa2190541");
  // These are the first twelve digits of the 64-bit FNV-1a hash of empty input, cbf29ce484222325.
  EXPECT_EQ(path_log_tag(""), "path#cbf29ce48422");
  // Five characters of "path#" and twelve digits make 17, whatever the path's length.
  EXPECT_EQ(path_log_tag("/home/a/Novel.scriv").size(), 17u);
  EXPECT_NE(path_log_tag("/home/a/Novel.scriv"), path_log_tag("/home/a/novel.scriv"));
  EXPECT_NE(path_log_tag("/home/a/Novel.scriv"), path_log_tag("/home/a/Novel.scriv/"));
}

TEST(ErrorKindLabel, TakesTheRunAfterTheFirstKindField) {
  struct Case {
    std::string description;
    std::optional<std::string> label;
  };
  // Exactly one space may follow "kind:", and an underscore ends the run. A run of 32 letters is
  // kept, but one of 33 is refused rather than cut.
  const Case cases[] = {
      {"Os { code: 2, kind: NotFound, message: \"No such file\" }", "NotFound"},
      {"kind: NotFound,", "NotFound"},
      {"kind:  NotFound", std::nullopt},
      {"kind: ,x", std::nullopt},
      {"kind: " + std::string(33, 'a'), std::nullopt},
      {"kind: " + std::string(32, 'a'), std::string(32, 'a')},
      {"kind: Not_Found", "Not"},
      {"no field here", std::nullopt},
      {"kind: abckind: x", "abc"},  // the field's value ends where the next field begins
      {"Os { kind: NotFound } Custom { kind: Other }", "NotFound"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_kind_label(c.description), c.label) << c.description;
}

TEST(ErrorKindOrUnknown, LeadingWordOrTheWrappedKind) {
  struct Case {
    std::string description;
    std::string kind;
  };
  // "Os" and "Custom" give way to the kind inside them, yet "Os" with no such field stands for
  // itself. "Timeout" keeps its own name even with a kind field after it.
  const Case cases[] = {
      {"Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }", "PermissionDenied"},
      {"Custom { kind: Other, error: \"x\" }", "Other"},
      {"Uncategorized", "Uncategorized"},
      {"Os", "Os"},
      {"Timeout kind: NotFound", "Timeout"},
      {"Sqlite(Busy)", "Sqlite"},
      {"Corrupt{page: 3}", "Corrupt"},
      {"Quoted\"x\"", "Quoted"},
      {"Tab\tafter", "Tab"},
      {"Nbsp\xC2\xA0"
       "after",
       "Nbsp"},
      {" leading blank", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_kind_or_unknown(c.description), c.kind) << c.description;
}

}  // namespace
}  // namespace qc
