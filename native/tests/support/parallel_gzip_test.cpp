/*
 * Checks parallel_gzip against one-thread output, an in-process gunzip and the system gzip tool.
 * The inputs are log-like text that repeats across block edges, mixed at times with random bytes.
 * log_like builds the input, source_of hands it out in pieces, and compress gathers the sink's
 * pieces. compress also checks the byte totals parallel_gzip reports. The tests cover sizes at the
 * block edges, empty input, short reads, blocks smaller than the window, size against one stream,
 * and errors coming back from the source or sink.
 */
#include "support/parallel_gzip.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/gzip.h"
#include "testing/gunzip.h"
#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

// 64 KiB is twice the 32 KiB deflate window, so with this block size a block's dictionary fits
// inside the block before it.
constexpr std::size_t kBlock = 64 * 1024;

// Log-like text: lines that repeat at distances within and across blocks, with random
// numbers between them, so that blocks refer back into the block before.
std::string log_like(std::size_t size, unsigned seed = 7) {
  // A fixed seed gives the same text on every run, so failures repeat; a different seed gives
  // different numbers over the same event lines.
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size + 128);
  const char* events[] = {"SPELL_DAMAGE,Player-1-0A,\"Ana\",Creature-0-1,\"Boss\",",
                          "SWING_DAMAGE,Creature-0-1,\"Boss\",Player-1-0B,\"Bo\",",
                          "UNIT_DIED,0000000000000000,nil,Creature-0-2,\"Add\","};
  while (out.size() < size) {
    out += "4/22 20:15:";
    out += std::to_string(random() % 60);
    out += ".123  ";
    out += events[random() % 3];
    out += std::to_string(random() % 100000);
    out += '\n';
  }
  // The loop overshoots by up to one line, and resize cuts it back; size 0 gives an empty string.
  out.resize(size);
  return out;
}

// Feeds `data` in pieces of at most `step` bytes.
GzipSource source_of(const std::string& data, std::size_t step = SIZE_MAX) {
  // The offset sits in a shared_ptr so every copy of the returned callable reads from one
  // position; `data` is captured by reference and must outlive the source.
  auto offset = std::make_shared<std::size_t>(0);
  return [&data, offset, step](std::span<char> out) -> Result<std::size_t> {
    // With step 1000, a 64 KiB buffer and 5000 bytes left, n is 1000; once all of `data` is handed
    // out, n is 0 on every later call.
    const std::size_t n = std::min({out.size(), data.size() - *offset, step});
    std::copy_n(data.data() + *offset, n, out.data());
    *offset += n;
    return n;
  };
}

Result<std::string> compress(const std::string& data, unsigned threads, std::size_t block = kBlock,
                             std::size_t step = SIZE_MAX) {
  std::string out;
  // Pieces are appended in the order the sink receives them, so `out` is the whole compressed
  // stream.
  auto totals = parallel_gzip(source_of(data, step),
                              [&](std::string_view piece) -> Result<void> {
                                out.append(piece);
                                return {};
                              },
                              {.block_bytes = block, .threads = threads});
  if (!totals)
    return std::unexpected(totals.error());
  // The totals must count every input byte and every byte handed to the sink.
  EXPECT_EQ(totals->input_bytes, data.size());
  EXPECT_EQ(totals->output_bytes, out.size());
  return out;
}

// What `gzip -d` makes of the bytes.
std::string gzip_tool_decompress(const std::string& compressed) {
  testing::Sandbox box;
  const auto path = box.write("member.gz", compressed);
  // -c writes to standard output so the pipe can read the result.
  std::string command = "gzip -dc '" + path.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  // gzip exits non-zero when it rejects the member, for example over a bad trailer.
  EXPECT_EQ(pclose(pipe), 0) << "gzip -d refused the member";
  return out;
}

TEST(ParallelGzipTest, SizesAroundTheBlockSizeDecompressExactly) {
  // Empty, one byte, one short of a block, exactly one, one over, two, two plus one, and nine
  // blocks with a partial tail.
  const std::size_t sizes[] = {0,          1,          kBlock - 1,     kBlock,
                               kBlock + 1, 2 * kBlock, 2 * kBlock + 1, 9 * kBlock + 4321};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = log_like(size);
    auto one = compress(data, 1);
    auto four = compress(data, 4);
    ASSERT_TRUE(one && four);
    // The threads change nothing in the output.
    EXPECT_EQ(*one, *four);
    const auto back = testing::gunzip(*four);
    // The blocks must join into one gzip member, not a run of concatenated members.
    EXPECT_EQ(back.members, 1);
    EXPECT_TRUE(back.data == data);
    EXPECT_TRUE(gzip_tool_decompress(*four) == data);
  }
}

TEST(ParallelGzipTest, EmptyInputIsAnEmptyMember) {
  auto out = compress("", 4);
  ASSERT_TRUE(out);
  // 20 bytes is the 10-byte gzip header, a 2-byte empty final deflate block and the 8-byte
  // trailer.
  EXPECT_EQ(out->size(), 20u);
  EXPECT_EQ(testing::gunzip(*out).members, 1);
  EXPECT_EQ(gzip_tool_decompress(*out), "");
}

TEST(ParallelGzipTest, ShortReadsAndIncompressibleBlocks) {
  std::mt19937 random(3);
  // Two blocks of random bytes sit between the log text; deflate cannot shrink them, and the log
  // text after them follows that random data.
  std::string data = log_like(3 * kBlock);
  for (std::size_t i = 0; i < 2 * kBlock; ++i)
    data.push_back(static_cast<char>(random()));
  data += log_like(kBlock, 9);
  // Reads of at most 1000 bytes mean each 64 KiB block is gathered from about 66 reads.
  auto out = compress(data, 3, kBlock, 1000);
  ASSERT_TRUE(out);
  EXPECT_TRUE(testing::gunzip(*out).data == data);
  EXPECT_TRUE(gzip_tool_decompress(*out) == data);
  // Blocks smaller than the window take their dictionary from several blocks back.
  auto tiny = compress(data, 4, 1000);
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(testing::gunzip(*tiny).data == data);
}

TEST(ParallelGzipTest, PrimedBlocksCostAlmostNothingAgainstOneStream) {
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  ASSERT_NE(root, nullptr) << "set QUILLMAR_TESTDATA";
  auto log = read_file(std::filesystem::path(root) / "combat-logs" /
                       "retail-7.3.5-key-events-raids-and-keys.txt");
  ASSERT_TRUE(log);
  const auto single = static_cast<double>(gzip_bytes(*log)->size());
  // Without the 32 KiB before them, 4 KiB blocks would come out twice as large.
  const struct {
    std::size_t block;
    double most;
  } cases[] = {{ParallelGzipOptions{}.block_bytes, 1.01}, {4096, 1.05}};
  for (const auto& c : cases) {
    auto parallel = compress(*log, 4, c.block);
    ASSERT_TRUE(parallel);
    EXPECT_LT(static_cast<double>(parallel->size()), single * c.most) << "block " << c.block;
  }
}

TEST(ParallelGzipTest, FailuresOfSourceAndSinkComeBackUnchanged) {
  const std::string data = log_like(20 * kBlock);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::size_t reads = 0;
    auto inner = source_of(data);
    auto failed_read = parallel_gzip(
        [&](std::span<char> out) -> Result<std::size_t> {
          // The seventh read fails partway through the input; its message must come back
          // unchanged.
          if (++reads == 7)
            return fail("disk gone");
          return inner(out);
        },
        [](std::string_view) -> Result<void> { return {}; },
        {.block_bytes = kBlock, .threads = threads});
    ASSERT_FALSE(failed_read);
    EXPECT_EQ(failed_read.error().message(), "disk gone");

    std::size_t writes = 0;
    auto failed_write = parallel_gzip(source_of(data),
                                      [&](std::string_view) -> Result<void> {
                                        if (++writes == 3)
                                          return fail("disk full");
                                        return {};
                                      },
                                      {.block_bytes = kBlock, .threads = threads});
    ASSERT_FALSE(failed_write);
    EXPECT_EQ(failed_write.error().message(), "disk full");
    // Exactly three writes show the sink is not called again after it fails.
    EXPECT_EQ(writes, 3u);
  }
}

}  // namespace
}  // namespace quillmar::support
