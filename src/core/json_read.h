#pragma once
// Strict readers of single JSON values, with the refusal texts that the web interface sees as the
// reason of an argument error: "invalid type: <found>, expected <wanted>" for a value of the wrong
// JSON type, "invalid value: <found>, expected <wanted>" for an integer out of range.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qc::json_read {

// How a refusal names the value: integer `5`, floating point `1.5`, boolean `true`,
// string "text", null, sequence, map.
std::string describe(const Json& value);

std::string invalid_type(const Json& found, std::string_view wanted);
std::string invalid_value(const Json& found, std::string_view wanted);
std::string missing_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string duplicate_field(std::string_view key);

Result<std::string> text(const Json& value);
Result<bool> boolean(const Json& value);
Result<std::uint32_t> u32(const Json& value);
Result<std::uint64_t> u64(const Json& value);
Result<std::int64_t> i64(const Json& value);
Result<std::vector<std::string>> text_list(const Json& value);

// Parses stored JSON text strictly: nothing but white space after the value, and no object that
// names a key twice.
Result<Json> parse_strict(std::string_view text);

}  // namespace qc::json_read
