/*
 * Builds and compares colon-separated id texts. Parts are joined without escaping, so a colon
 * inside one looks like a separator.
 */
#include "common/ids.h"

#include "common/unicode_text.h"

namespace qc {

std::string join_id_parts(std::string_view first, std::string_view second) {
  std::string id;
  id.reserve(first.size() + 1 + second.size());
  id.append(first).append(":").append(second);
  return id;
}

std::string scope_source_id(const std::optional<std::string>& account_scope, std::string_view id) {
  if (!account_scope) return std::string(id);
  return "acct:" + *account_scope + ":" + std::string(id);
}

bool is_path_derived_source_id(std::string_view id) {
  // "acct:u1:src-9" is tested as "src-9", so an account scope in front does not change the answer.
  const auto colon = id.rfind(':');
  const std::string_view last = colon == std::string_view::npos ? id : id.substr(colon + 1);
  return last.starts_with("src-");
}

bool is_same_scrivener_binder_id(const std::optional<std::string>& stored, const std::optional<std::string>& current) {
  if (!stored) return true;
  const std::string_view s = trim_unicode_white_space(*stored);
  if (!s.starts_with("scrivx-id:") && !s.starts_with("scrivx-binder:")) return true;
  // From here the stored id names a project, so a missing current id counts as a different one.
  if (!current) return false;
  const std::string_view c = trim_unicode_white_space(*current);
  return !c.empty() && c == s;
}

}  // namespace qc
