/*
 * Scans backwards from the end of the path on views, copying only the name it finally returns.
 */
#include "sync/display_name.h"

#include "common/utf8.h"

namespace qc::sync {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_drive(std::string_view name) {
  return name.size() == 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}
}  // namespace

std::optional<std::string> display_name_of_path(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1])) --begin;
  const std::string_view name = path.substr(begin, end - begin);
  // Trailing separators are gone by now, so "C:\" is seen here as "C:" and refused.
  if (name.empty() || name == "." || name == ".." || is_drive(name)) return std::nullopt;
  if (!utf8_valid(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // Only the last dot cuts: "a.b.txt" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace qc::sync
