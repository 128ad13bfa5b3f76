#include "diagnostics/redact.h"

#include <array>

namespace qc::diagnostics {

namespace {

bool trailing_punctuation(char c) { return c == ',' || c == '.' || c == ')' || c == ':' || c == ';' || c == ']'; }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Credential formats recognised by their fixed start. Each needs at least 8 characters in all to
// count, so a bare prefix in prose is left alone.
constexpr std::array<std::string_view, 13> kCredentialPrefixes = {
    "Bearer",                              // the authorization scheme word
    "eyJ",                                 // base64url of '{"', the start of every JSON Web Token
    "sk-",         "sk_",   "pk_", "rk_",  // secret, publishable and restricted keys (payments, AI)
    "ghp_",        "gho_",                 // code-hosting personal-access and OAuth tokens
    "github_pat_",                         // its fine-grained personal-access token
    "xoxb-",       "xoxp-",                // chat bot and user tokens
    "AKIA",        "ASIA",                 // cloud long-term and temporary access-key ids
};

// Every prefix starts with one of these; most tokens of a log line start with none of them, so
// one test of the first character spares the table walk.
bool may_have_prefix(char first) {
  switch (first) {
    case 'B':
    case 'e':
    case 's':
    case 'p':
    case 'r':
    case 'g':
    case 'x':
    case 'A':
      return true;
    default:
      return false;
  }
}

bool has_credential_prefix(std::string_view token) {
  if (token.empty() || !may_have_prefix(token[0])) return false;
  for (std::string_view prefix : kCredentialPrefixes) {
    if (token.starts_with(prefix)) return true;
  }
  return false;
}

bool absolute_path(std::string_view core) {
  if (core.size() > 1 && core[0] == '/') return true;
  if (core.size() >= 3 && ascii_letter(core[0]) && core[1] == ':' && core[2] == '\\') return true;
  return core.starts_with("\\\\");
}

std::string_view last_component(std::string_view core) {
  std::size_t end = core.size();
  while (end > 0) {
    const std::size_t cut = core.find_last_of("/\\", end - 1);
    const std::size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
    if (begin < end) return core.substr(begin, end - begin);
    if (cut == std::string_view::npos) break;
    end = cut;
  }
  return core;  // only separators: stays whole
}

// The pieces after each ":" of a token; the first piece (before any ":") is not among them.
template <class Visit>
void for_each_colon_piece(std::string_view token, Visit&& visit) {
  std::size_t colon = token.find(':');
  while (colon != std::string_view::npos) {
    const std::size_t next = token.find(':', colon + 1);
    visit(colon + 1, (next == std::string_view::npos ? token.size() : next) - colon - 1);
    colon = next;
  }
}

// Most tokens of a log line are short plain words: no credential by length or prefix, no path,
// no address. They are copied without the full judgement.
bool plainly_harmless(std::string_view token) {
  if (token.size() >= 32) return false;
  const char first = token[0];
  if (first == '/' || first == '\\' || may_have_prefix(first)) return false;
  // A colon may start a drive path or stand before a credential ("token:ghp_...").
  return token.find_first_of(":@") == std::string_view::npos;
}

void append_redacted(std::string& out, std::string_view token, std::string_view keep) {
  if (plainly_harmless(token)) {
    out += token;
    return;
  }
  std::size_t core_end = token.size();
  while (core_end > 0 && trailing_punctuation(token[core_end - 1])) --core_end;
  const std::string_view core = token.substr(0, core_end);
  const std::string_view suffix = token.substr(core_end);
  if (core.empty() || (!keep.empty() && core == keep)) {
    out += token;
  } else if (looks_like_email(core)) {
    out += kRedactedEmail;
    out += suffix;
  } else if (looks_like_secret(core)) {
    out += kRedactedSecret;
    out += suffix;
  } else if (absolute_path(core)) {
    out += last_component(core);
    out += suffix;
  } else {
    // "name:credential": the credential goes, the name and the colons stay.
    std::size_t kept = 0;
    for_each_colon_piece(core, [&](std::size_t at, std::size_t length) {
      if (!looks_like_secret(core.substr(at, length))) return;
      out += core.substr(kept, at - kept);
      out += kRedactedSecret;
      kept = at + length;
    });
    out += token.substr(kept);
  }
}

// Where an absolute path that starts at `begin` ends: a blank followed by a run that holds a
// separator continues it ("/home/john smith/Novels"), so a blank in a folder name does not leave
// the folders before it (the user name among them) outside the path that is cut.
std::size_t path_end(std::string_view text, std::size_t end) {
  while (end + 1 < text.size() && text[end] == ' ' && is_token_char(text[end + 1])) {
    std::size_t next = end + 1;
    while (next < text.size() && is_token_char(text[next])) ++next;
    if (text.substr(end + 1, next - end - 1).find_first_of("/\\") == std::string_view::npos) break;
    end = next;
  }
  return end;
}

}  // namespace

bool looks_like_email(std::string_view token) {
  const std::size_t at = token.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view host = token.substr(at + 1);
  return !host.empty() && host[0] != '.' && host.find('.') != std::string_view::npos;
}

bool looks_like_secret(std::string_view token) {
  if (token.size() < 3) return false;
  if (has_credential_prefix(token)) return token.size() >= 8;
  if (token.size() < 32) return false;
  bool digit = false, letter = false;
  for (char c : token) {
    if (ascii_digit(c)) {
      digit = true;
    } else if (ascii_letter(c)) {
      letter = true;
    } else if (c != '-' && c != '_') {
      return false;
    }
  }
  return digit && letter;
}

bool holds_secret(std::string_view token) {
  if (looks_like_secret(token)) return true;
  bool found = false;
  for_each_colon_piece(
      token, [&](std::size_t at, std::size_t length) { found = found || looks_like_secret(token.substr(at, length)); });
  return found;
}

std::string redact_token(std::string_view token) {
  std::string out;
  append_redacted(out, token, {});
  return out;
}

std::string redact_text(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  // Every byte of a multi-byte UTF-8 sequence is a token character: walking bytes keeps a
  // character whole exactly as a walk over scalar values would.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_token_char(text[i])) continue;
    if (run < i && absolute_path(text.substr(run, i - run))) i = path_end(text, i);
    if (run < i) append_redacted(out, text.substr(run, i - run), keep);
    if (i == text.size()) {
      run = i;
      break;
    }
    out += text[i];
    run = i + 1;
  }
  if (run < text.size()) append_redacted(out, text.substr(run), keep);
  return out;
}

}  // namespace qc::diagnostics
