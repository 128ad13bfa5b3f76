#pragma once
// The walk of a record's JSON form that every strict record reader shares, whichever subsystem
// owns the record: declared keys in any order, required keys checked, null for an optional key
// read as absent, and the one-element-per-member array form some records also take.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core/json_read.h"

namespace qc::record_read {

template <std::size_t N>
int key_index(const std::string& key, const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// A record written as an array holds its members in declared order; trailing optional members
// may be left off, nothing may be added. Only the records that the web interface may send in
// that form take it.
template <std::size_t N, class OnMember>
Status read_member_array(const Json& v, std::string_view struct_name, const std::array<bool, N>& required,
                         OnMember&& on_member) {
  const auto wrong_length = [&] {
    return fail("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(struct_name) +
                " with " + std::to_string(N) + " elements");
  };
  if (v.size() > N) return wrong_length();
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= v.size()) {
      if (required[i]) return wrong_length();
      continue;
    }
    if (auto r = on_member(static_cast<int>(i), v[i]); !r) return r;
  }
  return {};
}

// Walks the members of a record object: `on_member(index, value)` for each declared key (in the
// order given), an error for an undeclared one unless `skip_unknown`, then a check that every
// required key came. Null for an optional key is left to `on_member`.
template <std::size_t N, class OnMember>
Status read_members(const Json& v, std::string_view struct_name, const std::array<std::string_view, N>& keys,
                    const std::array<bool, N>& required, bool skip_unknown, OnMember&& on_member) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct " + std::string(struct_name)));
  std::array<bool, N> seen{};
  for (const auto& [key, value] : v.items()) {
    const int i = key_index(key, keys);
    if (i < 0) {
      if (skip_unknown) continue;
      return fail(json_read::unknown_field(key, keys));
    }
    seen[i] = true;
    if (auto r = on_member(i, value); !r) return r;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return fail(json_read::missing_field(keys[i]));
  }
  return {};
}

template <class T>
Status into(T& out, Result<T> r) {
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return {};
}

template <class T>
Status into_optional(std::optional<T>& out, const Json& v, Result<T> (*reader)(const Json&)) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = reader(v);
  if (!r) return std::move(r).take_error();
  out = std::move(*r);
  return {};
}

}  // namespace qc::record_read
