/*
 * Tests the strict JSON layer: parse_strict reads text into a Json value under a nesting limit and
 * an optional value count, format_double, write and write_pretty turn values back into text, and
 * decode, field and optional_field convert parsed values into C++ types. Every failure is checked
 * by its exact message text, so the wording in the expected strings is part of what these tests
 * fix. Several tests feed output back through parse_strict, so a change in either direction shows
 * up here.
 */
#include "support/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quillmar::support::json {
namespace {

// One table row: ok says whether the text must parse, and message_part is a substring the error
// message must contain when it must not.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  const char* message_part;  // for failures
};

class ParseStrictTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrictTest, AcceptsOrRefuses) {
  const auto& c = GetParam();
  auto parsed = parse_strict(c.text);
  EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
  // The message is inspected only when a failure was expected and did happen; a text that was
  // wrongly accepted has already failed the check above.
  if (!c.ok && parsed.has_value() == false) {
    EXPECT_NE(parsed.error().message().find(c.message_part), std::string::npos)
        << parsed.error().message();
    // Messages must be the module's own wording: no raw library exception text, marked by
    // "[json.exception", may come through.
    EXPECT_EQ(parsed.error().message().find("[json.exception"), std::string::npos);
  }
}

// Each generated test is named after its row. The rows refuse a duplicate key at any depth but
// allow the same key in sibling objects, and refuse trailing text, a leading byte-order mark,
// invalid UTF-8, empty input and a number beyond double's range, while accepting surrounding
// whitespace.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStrictTest,
    ::testing::Values(ParseCase{"object", R"({"a":1,"b":[true,null]})", true, ""},
                      ParseCase{"nested_same_key_ok", R"({"a":{"a":1},"b":{"a":2}})", true, ""},
                      ParseCase{"duplicate_key", R"({"a":1,"a":2})", false, "duplicate field `a`"},
                      ParseCase{"nested_duplicate", R"({"x":{"k":1,"k":1}})", false,
                                "duplicate field `k`"},
                      ParseCase{"trailing_text", R"({} x)", false, "parse error"},
                      ParseCase{"two_values", R"({}{})", false, "parse error"},
                      ParseCase{"bom", "\xEF\xBB\xBF{}", false, "byte-order mark"},
                      ParseCase{"invalid_utf8", "\"\xC3\x28\"", false, "parse error"},
                      ParseCase{"huge_float", "1e400", false, "overflow"},
                      ParseCase{"empty", "", false, "parse error"},
                      ParseCase{"whitespace_around", " \n{ }\n ", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Copying or freeing a value recurses through its nesting: text deep enough to
// overflow the stack there is refused while it is read.
TEST(ParseStrictTest, NestingBeyondTheLimitIsRefused) {
  // Builds depth opening brackets followed by depth closing ones, e.g. depth 3 gives "[[[]]]".
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // Exactly kMaxDepth levels parse; one more, and 150000, must both fail with the same message,
  // which fixes the limit's wording at 128.
  EXPECT_TRUE(parse_strict(nested(kMaxDepth, '[', ']')));
  for (const std::size_t depth : {kMaxDepth + 1, std::size_t{150000}}) {
    auto parsed = parse_strict(nested(depth, '[', ']'));
    ASSERT_FALSE(parsed) << depth;
    EXPECT_EQ(parsed.error().message(), "nesting deeper than 128 levels");
  }
  // The same limit applies to objects: 150000 copies of {"a": around a single 1, closed by 150000
  // braces.
  std::string objects;
  for (std::size_t i = 0; i < 150000; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(150000, '}');
  auto parsed = parse_strict(objects);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "nesting deeper than 128 levels");
  // Unclosed nesting is refused as deep before the text runs out.
  EXPECT_FALSE(parse_strict(std::string(300000, '[')));
}

// Every value counts, containers and scalars at any depth; keys do not.
TEST(ParseStrictTest, ValuesBeyondTheBoundAreRefused) {
  struct Case {
    const char* text;
    std::size_t values;
  };
  // values counts every container and scalar: {"a":{"b":[null,true]}} is the outer object, inner
  // object, array, null and true, 5 in all, with the keys a and b not counted.
  const Case cases[] = {
      {"1", 1}, {"[]", 1}, {"[1,2,3]", 4}, {R"({"a":{"b":[null,true]}})", 5}, {"[[],{},\"x\"]", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument is the bound; a text passes at exactly its count and fails at one less,
    // e.g. "[1,2,3]" passes with 4 and with 3 gives "more than 3 values".
    EXPECT_TRUE(parse_strict(c.text, c.values));
    auto parsed = parse_strict(c.text, c.values - 1);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "more than " + std::to_string(c.values - 1) + " values");
  }
}

TEST(ParseStrictTest, KeepsIntegerSignednessAndFloats) {
  // 5 reads as unsigned, -0 as a signed integer that is not unsigned, 30.0 and 1e2 as floats
  // although integral, and the largest uint64 is kept exactly instead of passing through double.
  auto v = parse_strict(R"([5, -0, 30.0, 1e2, 18446744073709551615])");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_FALSE((*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_EQ((*v)[4].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(FormatDoubleTest, ShortestRoundTripWithAFractionDigit) {
  // The expected texts show the rules: the shortest digits that read back to the same double, with
  // ".0" added to integral values; 1e16 and 1.5e-7 switch to exponent form without ".0", while
  // 1e15 and 0.00001 stay fixed.
  const std::pair<double, const char*> cases[] = {
      {0.4, "0.4"},
      {1.0, "1.0"},
      {30.0, "30.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.55, "0.55"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_double(value), text);
    // Each text must parse back to the identical double; this equality cannot tell -0.0 from 0.0,
    // so only the text check covers the sign of zero.
    auto back = parse_strict(format_double(value));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->get<double>(), value) << text;
  }
  // NaN and infinity have no JSON number form and come out as null.
  EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

// Ordered keeps keys in insertion order; Json sorts them bytewise, so "Alpha" precedes "alpha" and
// both precede "zeta".
TEST(WriteTest, RecordsKeepDeclarationOrderMapsSortKeys) {
  Ordered record;
  record["zeta"] = 1;
  record["alpha"] = "x";
  EXPECT_EQ(write(record), R"({"zeta":1,"alpha":"x"})");

  Json map;
  map["zeta"] = 1;
  map["Alpha"] = 2;
  map["alpha"] = 3;
  EXPECT_EQ(write(map), R"({"Alpha":2,"alpha":3,"zeta":1})");
}

TEST(WriteTest, PrettyFormMatchesTheSettingsFileLayout) {
  Ordered record;
  record["list"] = Ordered::array({"a", "b"});
  record["empty"] = Ordered::array();
  record["obj"] = Ordered::object();
  record["none"] = nullptr;
  record["f"] = 0.4;
  // Two-space indent, one element per line, empty containers kept as [] and {}, and no line feed
  // after the closing brace.
  EXPECT_EQ(write_pretty(record),
            "{\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"none\": null,\n"
            "  \"f\": 0.4\n"
            "}");
}

TEST(WriteTest, EscapesStrings) {
  EXPECT_EQ(write(Json("q\"b\\n\n\x01\x7f\xC3\xA9")), "\"q\\\"b\\\\n\\n\\u0001\x7f\xC3\xA9\"");
  // Invalid UTF-8 is replaced, so the output is always valid JSON.
  EXPECT_EQ(write(Json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

TEST(DecodeTest, MessagesNameTheValueAndTheExpectedType) {
  // Each row gives the target type, the JSON text and the exact message. The u32 rows show an
  // out-of-range integer is an invalid value while a float, even 30.0, is an invalid type; the
  // list rows show an element's own error is reported, and an object given for a list is named a
  // map.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"bool", R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {"string", "5", "invalid type: integer `5`, expected a string"},
      {"u32", "-1", "invalid value: integer `-1`, expected u32"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "30.0", "invalid type: floating point `30.0`, expected u32"},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"f64", "null", "invalid type: null, expected f64"},
      {"list", R"(["a", 1])", "invalid type: integer `1`, expected a string"},
      {"list", "{}", "invalid type: map, expected a sequence"},
  };
  // The type name picks the decode instantiation; every row is a failure, so error() is read
  // unconditionally.
  for (const auto& [type, text, message] : cases) {
    const auto value = *parse_strict(text);
    std::string got;
    if (std::string(type) == "bool")
      got = decode<bool>(value).error().message();
    if (std::string(type) == "string")
      got = decode<std::string>(value).error().message();
    if (std::string(type) == "u32")
      got = decode<std::uint32_t>(value).error().message();
    if (std::string(type) == "i32")
      got = decode<std::int32_t>(value).error().message();
    if (std::string(type) == "f64")
      got = decode<double>(value).error().message();
    if (std::string(type) == "list")
      got = decode<std::vector<std::string>>(value).error().message();
    EXPECT_EQ(got, message) << type << " " << text;
  }
}

TEST(DecodeTest, AcceptsValuesInRange) {
  EXPECT_EQ(*decode<std::uint32_t>(Json(4294967295u)), 4294967295u);
  EXPECT_EQ(*decode<std::int32_t>(Json(-5)), -5);
  EXPECT_EQ(*decode<double>(Json(3)), 3.0);
  // -9007199254740993 is 2^53 + 1 negated, which a double cannot hold, so the int64 decode must
  // not pass through floating point.
  EXPECT_EQ(*decode<std::int64_t>(Json(-9007199254740993LL)), -9007199254740993LL);
}

TEST(FieldTest, RequiredAndOptional) {
  // field needs the key; optional_field gives nullopt for a null or absent key, the value when
  // present, and still an error when present with the wrong type, as the last check shows.
  const auto object = *parse_strict(R"({"a": 1, "n": null})");
  EXPECT_EQ(field<std::int32_t>(object, "b").error().message(), "missing field `b`");
  EXPECT_EQ(*field<std::int32_t>(object, "a"), 1);
  EXPECT_EQ(*optional_field<std::int32_t>(object, "n"), std::nullopt);
  EXPECT_EQ(*optional_field<std::int32_t>(object, "absent"), std::nullopt);
  EXPECT_EQ(**optional_field<std::int32_t>(object, "a"), 1);
  EXPECT_FALSE(optional_field<std::string>(object, "a"));
}

}  // namespace
}  // namespace quillmar::support::json
