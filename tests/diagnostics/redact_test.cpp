#include "diagnostics/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace qc::diagnostics {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(RedactText, EveryRuleOfTheTable) {
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  const std::string commit = "3841f11a0b9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e";
  const std::string digest(64, 'a');
  const std::string digest_hex = digest.substr(0, 63) + "1";
  const Case cases[] = {
      // Nothing to redact: separators and non-ASCII pass through in place.
      {"  ,;()[] == ## \"'", "  ,;()[] == ## \"'"},
      {"Überprüfung läuft – 完了", "Überprüfung läuft – 完了"},
      {"", ""},
      // E-mail addresses.
      {"mail jane.doe@example.com.", "mail [REDACTED:EMAIL]."},
      {"@example.com", "@example.com"},
      {"jane@.example.com", "jane@.example.com"},
      {"jane@.x@example.com", "jane@.x@example.com"},  // only the first @ counts
      {"https://user:pw@example.com/x", "[REDACTED:EMAIL]"},
      {"https://example.com/x", "https://example.com/x"},
      {"jane@localhost", "jane@localhost"},
      // Credentials.
      {"Authorization: Bearer " + std::string(40, 'z') + "9", "Authorization: Bearer [REDACTED:SECRET]"},
      {uuid, "[REDACTED:SECRET]"},
      {commit, "[REDACTED:SECRET]"},
      {digest_hex, "[REDACTED:SECRET]"},
      {std::string(30, 'a') + "1", std::string(30, 'a') + "1"},  // 31 characters
      {std::string(32, 'a'), std::string(32, 'a')},              // no digit
      {std::string(32, '1'), std::string(32, '1')},              // no letter
      {std::string(20, 'a') + "." + std::string(19, '1'), std::string(20, 'a') + "." + std::string(19, '1')},
      {"key=sk_live_abc,", "key=[REDACTED:SECRET],"},
      // A credential after a colon is one piece of the token, judged alone.
      {"token:ghp_abcdefgh1234", "token:[REDACTED:SECRET]"},
      {"auth:Bearer12345:ok.", "auth:[REDACTED:SECRET]:ok."},
      {"at 12:34:56 on host:8443", "at 12:34:56 on host:8443"},
      {"sk_live", "sk_live"},  // a prefix match needs 8 characters in all
      {"eyJ", "eyJ"},
      {"eyJhbGciOi", "[REDACTED:SECRET]"},
      // Paths.
      {"C:\\Books\\Chapter\\Novel.scrivx", "Novel.scrivx"},
      {"/var/data/file.txt,", "file.txt,"},
      {"\\\\server\\share\\x.fdx", "x.fdx"},
      {"C:/Books/x.fdx", "C:/Books/x.fdx"},
      {"Books\\x.fdx", "Books\\x.fdx"},
      {"/home/jane/My Novel.scriv", "My Novel.scriv"},  // the blank ends the first token: "My" is last there
      // A user name with a non-ASCII letter or a blank is cut with the rest of the path.
      {"/home/jöhn/Novels/book.scriv", "book.scriv"},
      {"open /home/john smith/Novels/book.scriv now", "open book.scriv now"},
      {"C:\\Users\\Jöhn Doe\\Novels\\book.scrivx", "book.scrivx"},
      {"copied /tmp/a to b", "copied a to b"},
      {"mail jöhn@example.com", "mail [REDACTED:EMAIL]"},
      {"//", "//"},
      {"\\\\", "\\\\"},
      {"C:\\", "C:"},
      {"/", "/"},
      {"/srv/" + commit, commit},  // the last component is not judged again
      {"/home/jane/", "jane"},
      // Trailing punctuation only.
      {"...", "..."},
      {"wait...", "wait..."},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

TEST(RedactText, KeepsOnlyTheExemptTokenExactly) {
  const std::string build = "0123456789abcdef0123456789abcdef01234567";
  const std::string other = "1123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(redact_text("build=" + build + " os=linux", build), "build=" + build + " os=linux");
  EXPECT_EQ(redact_text("id=" + other + ".", build), "id=[REDACTED:SECRET].");
  EXPECT_EQ(redact_text("x=" + build + "0", build), "x=[REDACTED:SECRET]");
  EXPECT_EQ(redact_text("x=" + build), "x=[REDACTED:SECRET]");
}

TEST(LooksLikeSecret, CredentialPrefixesNeedEightCharacters) {
  struct Prefix {
    std::string token;
    bool secret;
  };
  const Prefix cases[] = {
      {"Bearer", false},  {"Bearer12", true},   {"bearer12", false},  // case-sensitive
      {"eyJ", false},     {"eyJhbGci", true},   {"sk-abcde", true},  {"sk_abcde", true}, {"pk_abcde", true},
      {"rk_abcde", true}, {"sk-abcd", false},   {"ghp_abcd", true},  {"gho_abcd", true}, {"github_pat_x", true},
      {"xoxb-123", true}, {"xoxp-123", true},   {"AKIAABCD", true},  {"ASIAABCD", true}, {"akiaabcd", false},
      {"ab", false},      {"plainword", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_secret(c.token), c.secret) << c.token;
}

TEST(RedactToken, DecidesByTheCoreAndKeepsTheSuffix) {
  EXPECT_EQ(redact_token("jane@example.com);"), "[REDACTED:EMAIL]);");
  EXPECT_EQ(redact_token("/tmp/a/b.txt:"), "b.txt:");
  EXPECT_EQ(redact_token(".,:"), ".,:");
  // An e-mail address is never tested for a credential.
  EXPECT_EQ(redact_token("sk_live_abcdef@example.com"), "[REDACTED:EMAIL]");
}

}  // namespace
}  // namespace qc::diagnostics
