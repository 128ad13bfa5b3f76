#pragma once
// Redaction of free text (in practice one debug-log message): e-mail addresses and tokens that
// look like credentials are replaced by markers, absolute paths are cut to their last component.
// The rules are lexical: the text is cut into runs of token characters, each judged alone. The
// bundle leak scan reuses the token characters and both tests, so what the log would hide is what
// the scan refuses.
#include <string>
#include <string_view>

namespace qc::diagnostics {

inline constexpr std::string_view kRedactedEmail = "[REDACTED:EMAIL]";
inline constexpr std::string_view kRedactedSecret = "[REDACTED:SECRET]";

// ASCII letters and digits, - . / : @ \ _ and every byte of a non-ASCII character; everything
// else separates. Non-ASCII letters belong to tokens so that a user name such as "jöhn" stays
// inside the path it is part of (and is cut with it) instead of splitting the path in two.
constexpr bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '@' || c == '\\' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool looks_like_email(std::string_view token);
bool looks_like_secret(std::string_view token);
// The token, or a piece of it after a ":" ("token:ghp_..."), looks like a credential.
bool holds_secret(std::string_view token);

// One run of token characters.
std::string redact_token(std::string_view token);

// `keep`, when not empty, is one exact token core that passes untouched: the program's own build
// id, which is public and which the log's first line must show.
std::string redact_text(std::string_view text, std::string_view keep = {});

}  // namespace qc::diagnostics
