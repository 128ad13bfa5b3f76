/*
 * Turns single JSON values into typed C++ values and composes the refusal text when one does not
 * fit. A reader checks the JSON type first and, for integers, the range; both kinds of refusal use
 * describe to name what was found. parse_strict comes before the readers when the input is still
 * text: it follows the keys through a parser callback, because a finished object no longer shows
 * that a key came twice. No state is kept between calls.
 */
#include "core/json_read.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qc::json_read {

namespace {

// A text the way a debug print shows it: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that those from 0x80 up, the parts of UTF-8 sequences, do not
  // compare as negative and fall under the control character test. They are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* digits = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest round-trip digits in plain decimal notation, always with a decimal point.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Plain decimal notation writes out every zero: 1e308 takes 309 digits and 5e-324 takes 326
  // characters. 400 bytes therefore hold any finite double, and the conversion cannot run out of
  // room.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  // A whole number such as 5.0 comes out as "5"; the added ".0" keeps it distinct from an integer
  // in the message.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
// Built by appending only: GCC 12 at -O3 takes `"`" + std::string(n)` for an overlapping copy
// and warns (-Wrestrict), which fails a Release build with warnings as errors.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  auto tick = [&out](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 2) {
    tick(names[0]);
    out += " or ";
    tick(names[1]);
    return out;
  }
  if (names.size() != 1) out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    tick(names[i]);
  }
  return out;
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed numbers are fetched in their own types. Read as signed,
    // 18446744073709551615 would be shown as -1.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const Json& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

std::string invalid_value(const Json& found, std::string_view wanted) {
  return "invalid value: " + describe(found) + ", expected " + std::string(wanted);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  // An empty list is answered here, since one_of would leave "one of " with nothing after it.
  if (expected.empty()) return out + "there are no fields";
  return out + "expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

Result<std::string> text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

// Integers as the reader stored them: non-negative ones as unsigned (also when a program built
// the value from a signed number), negative ones as signed.
template <class T>
Result<T> unsigned_of(const Json& v, std::string_view wanted) {
  // The library's is_number_integer also holds for unsigned values, so the unsigned test comes
  // first and the sign test sees only values stored as signed.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const std::uint64_t n = v.get<std::uint64_t>();
    // For u32, 4294967295 passes and 4294967296 is refused. For u64 the comparison is never true.
    if (n > std::numeric_limits<T>::max()) return fail(invalid_value(v, wanted));
    return static_cast<T>(n);
  }
  // Only negative integers get here. They have the right type but lie out of range, so -1 is an
  // invalid value, while 1.5, and even 5.0, is an invalid type.
  if (v.is_number_integer()) return fail(invalid_value(v, wanted));
  return fail(invalid_type(v, wanted));
}

}  // namespace

Result<std::uint32_t> u32(const Json& v) { return unsigned_of<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> u64(const Json& v) { return unsigned_of<std::uint64_t>(v, "u64"); }

Result<std::int64_t> i64(const Json& v) {
  // This test must precede the general integer test below, which would also accept an unsigned
  // value and turn 9223372036854775808 into a negative number.
  if (v.is_number_unsigned()) {
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(invalid_value(v, "i64"));
    }
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fail(invalid_type(v, "i64"));
}

Result<std::vector<std::string>> text_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    // One element of another type refuses the whole list, and the text describes that element, not
    // the list.
    if (!element.is_string()) return fail(invalid_type(element, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

Result<Json> parse_strict(std::string_view text) {
  // Holds one list of keys for each object still open, innermost last. A key may thus recur at
  // another depth: {"a":{"a":1}} is accepted, while {"a":1,"a":2} is refused.
  std::vector<std::vector<std::string>> open_objects;
  std::string duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        // Once a duplicate is held, later keys are skipped, so a second repeat does not replace
        // it.
        if (open_objects.empty() || !duplicate.empty()) break;
        auto& seen = open_objects.back();
        const auto& key = parsed.get_ref<const std::string&>();
        // The search is linear, so its cost grows with the square of the number of keys in one
        // object.
        for (const auto& k : seen) {
          if (k == key) {
            duplicate = key;
            break;
          }
        }
        seen.push_back(key);
        break;
      }
      default:
        break;
    }
    // Returning true keeps the element; false would drop it from the parsed value.
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    // Checked only after the whole text has parsed, so a syntax error further on is reported in
    // preference to a duplicate key.
    if (!duplicate.empty()) return fail(duplicate_field(duplicate));
    return value;
  } catch (const Json::parse_error& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.N] " prefix; the rest names the place.
    if (auto pos = message.find("] "); message.starts_with("[json.exception") && pos != std::string::npos) {
      message.erase(0, pos + 2);
    }
    return fail(message);
  }
}

}  // namespace qc::json_read
