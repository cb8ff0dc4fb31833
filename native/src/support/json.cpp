/*
 * Parses JSON text strictly, writes values back as compact or pretty text with its own number and
 * string formatting, and decodes values into C++ types with messages that name the value found and
 * the type expected. parse_strict runs nlohmann's SAX parser with a StrictSax, which builds the
 * tree itself so it can refuse input as it arrives and keep the first reason. write and
 * write_pretty share one recursive writer that differs only in indent. describe reuses write and
 * format_double, so messages quote values exactly as they would be written.
 */
#include "support/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "support/utf8.h"

namespace quillmar::support::json {
namespace {

// Builds the value while refusing duplicate keys, non-finite numbers and deep nesting,
// which nlohmann's own DOM parser would accept. The parser itself keeps its nesting on
// the heap; the limit protects everything that later walks the value recursively.
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictSax(std::optional<std::size_t> max_values) : max_values_(max_values) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  // The raw text keeps the number as written, so the message shows what the input said rather than
  // an infinity.
  bool number_float(number_float_t v, const string_t& raw) {
    if (!std::isfinite(v))
      return refuse("number out of range: " + raw);
    return put(Json(v));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }
  // stack_ holds one pointer per open container, so its size is the current depth: with kMaxDepth
  // 128, 128 nested containers are built and the 129th start is refused.
  bool start_object(std::size_t) {
    if (stack_.size() >= kMaxDepth)
      return too_deep();
    // The container is placed in its parent before its members arrive, and its address is kept so
    // that later values are added into it in place.
    Json* added = add(Json::object());
    if (added == nullptr)
      return false;
    stack_.push_back(added);
    return true;
  }
  // Duplicates are found by looking in the object being built, so a key is refused on its second
  // appearance in the same object; the same key in different objects is accepted. The key waits in
  // pending_key_ for the value that follows it.
  bool key(string_t& k) {
    Json& object = *stack_.back();
    if (object.contains(k))
      return refuse("duplicate field `" + k + "`");
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    // Each end pairs with a start that pushed, so popping makes the parent the target of the
    // following values again.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxDepth)
      return too_deep();
    Json* added = add(Json::array());
    if (added == nullptr)
      return false;
    stack_.push_back(added);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (const auto close = what.find("] ");
        what.starts_with("[json.") && close != std::string::npos) {
      // Only messages carrying the library's bracketed prefix are cut; any other text is kept
      // whole.
      what.erase(0, close + 2);
    }
    return refuse(what);
  }

  // Moves the tree out, so it is meant to be called once, after a successful parse.
  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Every value passes through here, containers included, so values_ counts all of them: with
  // max_values 3, [1,2] adds three values and passes, while [1,2,3] is refused at its fourth.
  Json* add(Json value) {
    if (max_values_ && ++values_ > *max_values_) {
      refuse("more than " + std::to_string(*max_values_) + " values");
      return nullptr;
    }
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // In an object the value goes under the key that key() stored just before it.
    return &(parent[std::move(pending_key_)] = std::move(value));
  }
  bool put(Json value) { return add(std::move(value)) != nullptr; }
  bool too_deep() { return refuse("nesting deeper than " + std::to_string(kMaxDepth) + " levels"); }
  // Only the first message is kept, so the reported cause is the earliest refusal; returning false
  // makes the parser stop.
  bool refuse(std::string message) {
    if (!error_)
      error_ = std::move(message);
    return false;
  }

  std::optional<std::size_t> max_values_;
  std::size_t values_ = 0;
  Json root_;
  // The pointers stay valid because only the innermost open container grows; its ancestors take no
  // new members until it is closed and popped.
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::optional<std::string> error_;
};

// Text that fails is_valid_utf8 is written as utf8_lossy's conversion of it. Only the quote, the
// backslash and control characters are escaped; every other byte, including multi-byte sequences
// and '/', is copied as it is.
void write_string(std::string& out, std::string_view raw) {
  const std::string valid = is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <class J>
void write_value(std::string& out, const J& value, int indent, int depth) {
  // With indent -1 (compact) no line breaks or padding are written; otherwise each line is
  // indented by indent * level spaces.
  const auto newline = [&](int level) {
    if (indent < 0)
      return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded:
      out += "null";
      break;
    case nlohmann::detail::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::detail::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      break;
    case nlohmann::detail::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      break;
    case nlohmann::detail::value_t::number_float:
      out += format_double(value.template get<double>());
      break;
    case nlohmann::detail::value_t::string:
      write_string(out, value.template get_ref<const std::string&>());
      break;
    // Binary values have no JSON form and are written null, like discarded ones.
    case nlohmann::detail::value_t::binary:
      out += "null";
      break;
    case nlohmann::detail::value_t::array: {
      // Empty containers stay on one line even in pretty form. Otherwise {"a":[1]} with indent 2
      // is written as {, then two spaces and "a": [, then four spaces and 1, then two spaces and
      // ], then }, each on its own line.
      if (value.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first)
          out += ',';
        first = false;
        newline(depth + 1);
        write_value(out, element, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case nlohmann::detail::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      // Members come in the container's own order: sorted keys for Json, insertion order for
      // Ordered.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
          out += ',';
        first = false;
        newline(depth + 1);
        write_string(out, it.key());
        out += indent < 0 ? ":" : ": ";
        write_value(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// Only integer kinds are accepted, so a float is an invalid type even when it is whole, such as
// 1.0. A value held unsigned is checked only against T's maximum: 3000000000 as i32 is an invalid
// value.
template <class T>
Result<T> decode_integer(const Json& value, std::string_view name) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                  std::string(name));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // For an unsigned T a signed value must be non-negative and must fit: -1 as u32 gives invalid
    // value: integer `-1`, expected u32.
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) {
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                    std::string(name));
      }
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                    std::string(name));
      }
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected " +
                    std::string(name));
      }
    }
    return static_cast<T>(v);
  }
  return invalid_type(value, name);
}

}  // namespace

// A leading UTF-8 byte-order mark is refused here, before the parser sees the text. The last
// argument asks for strict parsing, so text after the value fails. A failure for which StrictSax
// kept no message is reported as the plain "parse error".
Result<Json> parse_strict(std::string_view text, std::optional<std::size_t> max_values) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("parse error at line 1, column 1: a byte-order mark is not JSON");
  }
  StrictSax sax(max_values);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.error())
    return fail(sax.error().value_or("parse error"));
  return sax.take();
}

// Non-finite values have no JSON form and become null. Otherwise to_chars gives the shortest
// digits that read back the same, and these are laid out as a plain decimal for exponents from -5
// to 15 and kept in exponent form outside that range.
std::string format_double(double value) {
  if (!std::isfinite(value))
    return "null";
  char buffer[64];
  // Shortest round-trip digits, in scientific form: d[.ddd]e[+-]XX.
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string sign;
  if (sci.starts_with('-')) {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits(sci.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  // The '+' is skipped because from_chars does not take one; a '-' is read as part of the number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);

  std::string out = sign;
  const int count = static_cast<int>(digits.size());
  // Traces: 123.0 comes as 1.23e+02 (digits 123, exponent 2) and is padded to 123.0; 12.5
  // (1.25e+01) is split after two digits; 0.001 (1e-03) becomes "0." plus two zeros plus 1; zero
  // (0e+00) becomes 0.0.
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      if (count <= exponent + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
        out += ".0";
      } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent + 1));
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  // Outside that range the exponent loses its plus sign and its leading zeros: 1e+16 is written
  // 1e16 and 1.5e-07 is written 1.5e-7.
  out += digits.substr(0, 1);
  if (count > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

template <class J>
std::string write(const J& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

template <class J>
std::string write_pretty(const J& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

template std::string write<Json>(const Json&);
template std::string write<Ordered>(const Ordered&);
template std::string write_pretty<Json>(const Json&);
template std::string write_pretty<Ordered>(const Ordered&);

std::string describe(const Json& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::null:
      return "null";
    case nlohmann::detail::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::detail::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::detail::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::detail::value_t::number_float:
      return "floating point `" + format_double(value.get<double>()) + "`";
    case nlohmann::detail::value_t::string:
      // String values are quoted through write, so escapes in messages match the written form: the
      // string x is described as string "x".
      return "string " + write(value);
    case nlohmann::detail::value_t::array:
      return "sequence";
    case nlohmann::detail::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

Result<void> expect_object(const Json& value, std::string_view what) {
  if (!value.is_object())
    return invalid_type(value, what);
  return {};
}

template <>
Result<bool> decode<bool>(const Json& value) {
  if (!value.is_boolean())
    return invalid_type(value, "a boolean");
  return value.get<bool>();
}

template <>
Result<std::string> decode<std::string>(const Json& value) {
  if (!value.is_string())
    return invalid_type(value, "a string");
  return value.get<std::string>();
}

template <>
Result<double> decode<double>(const Json& value) {
  // Any numeric kind is accepted, integers included, and converted to double.
  if (!value.is_number())
    return invalid_type(value, "f64");
  return value.get<double>();
}

template <>
Result<std::int32_t> decode<std::int32_t>(const Json& value) {
  return decode_integer<std::int32_t>(value, "i32");
}

template <>
Result<std::uint32_t> decode<std::uint32_t>(const Json& value) {
  return decode_integer<std::uint32_t>(value, "u32");
}

template <>
Result<std::int64_t> decode<std::int64_t>(const Json& value) {
  return decode_integer<std::int64_t>(value, "i64");
}

template <>
Result<std::uint64_t> decode<std::uint64_t>(const Json& value) {
  return decode_integer<std::uint64_t>(value, "u64");
}

template <>
Result<std::vector<std::string>> decode<std::vector<std::string>>(const Json& value) {
  // Stops at the first element that is not a string and passes on its error unchanged, without
  // that element's position.
  if (!value.is_array())
    return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = decode<std::string>(element);
    if (!text)
      return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

template <>
Result<Json> decode<Json>(const Json& value) {
  // Returns a copy of the whole value.
  return value;
}

}  // namespace quillmar::support::json
