#include "support/gzip.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

// Decompresses every member, so a test can tell one member from several.
std::pair<std::string, int> gunzip(const std::string& data) {
  std::string out;
  int members = 0;
  z_stream s{};
  inflateInit2(&s, 15 + 16);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  char buffer[4096];
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    const int rc = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
    if (rc == Z_STREAM_END) {
      ++members;
      if (s.avail_in == 0)
        break;
      inflateReset(&s);
      continue;
    }
    if (rc != Z_OK)
      break;
  }
  inflateEnd(&s);
  return {out, members};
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
