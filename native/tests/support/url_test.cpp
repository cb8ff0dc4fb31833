/*
 * Checks encode_path_segment and decode_form against tables of inputs and expected results.
 */
#include "support/url.h"

#include <gtest/gtest.h>

namespace quillmar::support {
namespace {

TEST(UrlTest, PathSegments) {
  // Unreserved characters stay as they are; others become upper-case %XX, and "." and ".." are
  // encoded too, so they can never act as dot segments.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc-123_X~", "abc-123_X~"}, {"a/b", "a%2Fb"},       {".", "%2E"}, {"..", "%2E%2E"},
      {"a b?c#d", "a%20b%3Fc%23d"}, {"\xC3\xA9", "%C3%A9"}, {"", ""},
  };
  for (const auto& [value, encoded] : cases)
    EXPECT_EQ(encode_path_segment(value), encoded) << value;
}

TEST(UrlTest, FormDecoding) {
  using Map = std::map<std::string, std::string>;
  // '+' becomes a space, a later duplicate key wins, empty pairs are skipped, a bare key maps to
  // "", broken escapes stay literal, only the first '=' splits, and bytes that are not valid UTF-8
  // after decoding are replaced.
  const std::vector<std::pair<std::string, Map>> cases = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"x=a+b%2Bc%20d", {{"x", "a b+c d"}}},
      {"flag&e=", {{"flag", ""}, {"e", ""}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"k=a=b", {{"k", "a=b"}}},
  };
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(decode_form(query), expected) << query;
}

}  // namespace
}  // namespace quillmar::support
