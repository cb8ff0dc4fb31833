/*
 * Tests gzip compression by unpacking the output with a test decoder and checking the bytes, the
 * member count, and the header's magic bytes. Both highly repetitive and pseudo-random input
 * round-trip.
 */
#include "support/gzip.h"

#include <gtest/gtest.h>

#include "testing/gunzip.h"

namespace quillmar::support {
namespace {

// Turns the decoder's result into a pair of bytes and member count, so tests can destructure it.
std::pair<std::string, int> gunzip(const std::string& data) {
  auto out = testing::gunzip(data);
  return {out.data, out.members};
}

TEST(GzipTest, BytesRoundTripInOneMember) {
  std::string data;
  for (int i = 0; i < 10000; ++i)
    data += "line " + std::to_string(i) + "\n";
  auto packed = gzip_bytes(data);
  ASSERT_TRUE(packed);
  // 0x1f then 0x8b are the two fixed bytes every gzip stream starts with.
  EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
  // Repetitive numbered lines should shrink to under a quarter of their size.
  EXPECT_LT(packed->size(), data.size() / 4);
  auto [back, members] = gunzip(*packed);
  EXPECT_EQ(back, data);
  EXPECT_EQ(members, 1);
  // What the worst case reserved is given back.
  EXPECT_EQ(packed->capacity(), packed->size());
  // Empty input still yields a valid stream that unpacks to nothing.
  EXPECT_EQ(gunzip(*gzip_bytes("")).first, "");
}

TEST(GzipTest, IncompressibleBytesOutgrowTheFirstGuess) {
  std::string data;
  std::uint32_t x = 1;
  for (int i = 0; i < 300000; ++i) {
    // A linear congruential step makes pseudo-random bytes. Using its top byte gives data that
    // does not compress, so the output is larger than the input.
    x = x * 1664525u + 1013904223u;
    data.push_back(static_cast<char>(x >> 24));
  }
  auto packed = gzip_bytes(data);
  ASSERT_TRUE(packed);
  EXPECT_GT(packed->size(), data.size());
  EXPECT_EQ(gunzip(*packed).first, data);
}

}  // namespace
}  // namespace quillmar::support
