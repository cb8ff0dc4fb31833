/*
 * Tests strict UTF-8 validation and lossy conversion, the form and uniqueness of version-4 UUIDs,
 * and Base64 encoding and decoding.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace quillmar::support {
namespace {

TEST(Utf8Test, ValidatesStrictly) {
  const std::pair<std::string, bool> cases[] = {
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3\x28", false},          // bad continuation
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases)
    EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
  // The same sequences at every offset of the sixteen-byte ASCII steps, and cut short
  // at the end of the text.
  for (std::size_t before = 0; before < 40; ++before) {
    for (const auto& [bytes, valid] : cases) {
      // From 0 to 39 'a's in front and up to 18 'b's after move each case across every position of
      // the sixteen-byte steps.
      const std::string padded = std::string(before, 'a') + bytes + std::string(before % 19, 'b');
      EXPECT_EQ(is_valid_utf8(padded), valid) << before << " " << bytes;
    }
    EXPECT_FALSE(is_valid_utf8(std::string(before, 'a') + "\xE2\x82"));
  }
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(UuidTest, VersionFourLowerCaseAndUnique) {
  // The regex requires version digit 4 and a variant digit of 8, 9, a or b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // With every input bit set, the result shows the version nibble forced to 4 and the variant bits
  // forced so that only 'b' remains.
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace quillmar::support

namespace quillmar::support {
namespace {

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotBase64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes);
  }
  // Line breaks inside the text are skipped; missing padding, a stray character, a space and data
  // after padding are refused.
  EXPECT_EQ(decode_base64("Zm9v\r\nYmFy\n"), "foobar");
  for (const char* bad : {"Zg", "Zm9v!", "Zm9v YmFy", "Zg==Zg=="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace quillmar::support
