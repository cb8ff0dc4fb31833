#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace quillmar::support::json {

// Maps: keys kept in ascending byte order.
using Json = nlohmann::json;
// Records: members kept in the order they were added (declaration order).
using Ordered = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that parse_strict accepts: far beyond what
// any of our files, answers or messages hold, far below what copying or freeing a
// value can recurse through safely.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON value: duplicate keys, a byte-order mark, text after the value,
// invalid UTF-8, numbers out of the 64-bit float range and nesting deeper than
// kMaxDepth are errors. Messages are the parser's, without library prefixes.
// `max_values` bounds the values (arrays, objects and scalars, at any depth): a small
// text of many tiny values costs far more memory parsed than as text.
Result<Json> parse_strict(std::string_view text,
                          std::optional<std::size_t> max_values = std::nullopt);

// Compact text ("{"a":1}") and pretty text (two spaces, "key": value, no trailing
// line break). Floats are written in the shortest form that reads back the same,
// with ".0" on integral values; a non-finite float is written null.
template <class J>
std::string write(const J& value);
template <class J>
std::string write_pretty(const J& value);

std::string format_double(double value);

// The decoder's description of a value, as used in its messages ("string \"x\"",
// "integer `-1`", "floating point `30.0`", "boolean `true`", "null", "sequence", "map").
std::string describe(const Json& value);

// Decoding with messages such as: invalid type: string "true", expected a boolean /
// invalid value: integer `-1`, expected u32.
template <class T>
Result<T> decode(const Json& value);

// Fields of an object. A missing required field: "missing field `key`". An optional
// field that is absent or null decodes to nullopt.
template <class T>
Result<T> field(const Json& object, std::string_view key);
template <class T>
Result<std::optional<T>> optional_field(const Json& object, std::string_view key);

// Requires an object: "invalid type: <describe>, expected <what>".
Result<void> expect_object(const Json& value, std::string_view what = "a map");

// ----- implementation -----

template <>
Result<bool> decode<bool>(const Json& value);
template <>
Result<std::string> decode<std::string>(const Json& value);
template <>
Result<double> decode<double>(const Json& value);
template <>
Result<std::int32_t> decode<std::int32_t>(const Json& value);
template <>
Result<std::uint32_t> decode<std::uint32_t>(const Json& value);
template <>
Result<std::int64_t> decode<std::int64_t>(const Json& value);
template <>
Result<std::uint64_t> decode<std::uint64_t>(const Json& value);
template <>
Result<std::vector<std::string>> decode<std::vector<std::string>>(const Json& value);
template <>
Result<Json> decode<Json>(const Json& value);

template <class T>
Result<T> field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end())
    return fail("missing field `" + std::string(key) + "`");
  return decode<T>(*it);
}

template <class T>
Result<std::optional<T>> optional_field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::optional<T>();
  auto decoded = decode<T>(*it);
  if (!decoded)
    return std::unexpected(std::move(decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

extern template std::string write<Json>(const Json&);
extern template std::string write<Ordered>(const Ordered&);
extern template std::string write_pretty<Json>(const Json&);
extern template std::string write_pretty<Ordered>(const Ordered&);

}  // namespace quillmar::support::json
