/*
 * Builds the manifest address for a release channel and orders two version strings. A comparison
 * parses both texts first and gives up when either fails, then walks major, minor, patch and
 * finally the pre-release identifiers, stopping at the first difference. Build data is checked for
 * form and then dropped, so it can make a version invalid but does not change the order. The code
 * keeps no state.
 */
#include "diagnostics/release_channel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qc::diagnostics {

namespace {

// The identifiers are views into the text given to parse, so a Version must not outlive that text.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // dot-separated identifiers
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// An empty text gives one empty part and "1..2" gives "1", "" and "2", so callers see the gap and
// refuse it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  // Leading zeros are not allowed in a version number, and the value must fit.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  // Nineteen digits reach at most 9999999999999999999, below 2^64, so the value cannot wrap.
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Build data is cut off before the search for "-", because it may hold one itself: "1.2.3+a-b"
  // has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1))) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  // Only the first dash separates: "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split_dots(text.substr(dash + 1));
    for (auto part : v.pre) {
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // parse has refused leading zeros, so the longer number is the larger one ("9" before "10"),
    // and numbers too long for 64 bits still compare.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

Result<std::string> release_channel_endpoint(std::string_view channel, std::string_view release_endpoint) {
  if (channel != "stable" && channel != "beta") return fail("unsupported release channel");
  return std::string(release_endpoint) + "/companion/" + std::string(channel) + "/latest.json";
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse(a), vb = parse(b);
  if (!va || !vb) return std::nullopt;
  if (int c = compare_numbers(va->major, vb->major)) return c;
  if (int c = compare_numbers(va->minor, vb->minor)) return c;
  if (int c = compare_numbers(va->patch, vb->patch)) return c;
  // A version without a pre-release ranks above any pre-release of the same numbers.
  if (va->pre.empty() || vb->pre.empty()) {
    return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  }
  const std::size_t n = std::min(va->pre.size(), vb->pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  }
  // With equal leading identifiers the longer list ranks higher: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return compare_numbers(va->pre.size(), vb->pre.size());
}

}  // namespace qc::diagnostics
