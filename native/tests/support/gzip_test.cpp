#include "support/gzip.h"

#include <gtest/gtest.h>

#include "testing/gunzip.h"
#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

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
  EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
  EXPECT_LT(packed->size(), data.size() / 4);
  auto [back, members] = gunzip(*packed);
  EXPECT_EQ(back, data);
  EXPECT_EQ(members, 1);
  EXPECT_EQ(gunzip(*gzip_bytes("")).first, "");
}

TEST(GzipTest, FileWriterStreamsOneMember) {
  testing::Sandbox box;
  auto writer = GzipFileWriter::create(box / "out.gz");
  ASSERT_TRUE(writer);
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "chunk " + std::to_string(i) + "\n";
    expected += line;
    ASSERT_TRUE(writer->write(line));
  }
  ASSERT_TRUE(writer->finish());
  EXPECT_FALSE(writer->write("late"));
  auto [back, members] = gunzip(box.read("out.gz"));
  EXPECT_EQ(back, expected);
  EXPECT_EQ(members, 1);
}

TEST(GzipTest, FileWriterReportsAnUnwritablePlace) {
  testing::Sandbox box;
  EXPECT_FALSE(GzipFileWriter::create(box / "missing" / "out.gz"));
}

}  // namespace
}  // namespace quillmar::support
