#include "support/parallel_gzip.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

namespace quillmar::support {
namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // raw deflate: we write the gzip wrapper ourselves
constexpr int kMemLevel = 8;
constexpr std::size_t kWindowBytes = 32 * 1024;
// zlib counts input in 32-bit units; a block never comes near it.
constexpr std::size_t kMaxBlockBytes = std::size_t{64} << 20;
// Blocks in flight per thread: one being deflated, one waiting, so no thread idles
// while the calling thread reads or writes.
constexpr std::size_t kBlocksPerThread = 2;

// One block: its input, the input before it as dictionary, and what deflating made.
struct Block {
  std::string input;
  std::string dictionary;
  bool last = false;

  std::string output;
  uLong crc = 0;
  std::optional<Error> error;
  bool done = false;
};

// A raw deflate stream at level 6, reset for each block.
class Deflater {
 public:
  Deflater() {
    std::memset(&stream_, 0, sizeof stream_);
    ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_)
      deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Fills block.output, block.crc and block.error. A block that is not the last ends
  // on a byte boundary (sync flush), so the next block's bytes can follow it directly.
  void run(Block& block) {
    block.output.clear();
    block.error.reset();
    block.crc = crc32(0L, reinterpret_cast<const Bytef*>(block.input.data()),
                      static_cast<uInt>(block.input.size()));
    if (!ready_ || deflateReset(&stream_) != Z_OK) {
      block.error = Error("failed to start the gzip compressor");
      return;
    }
    if (!block.dictionary.empty() &&
        deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                             static_cast<uInt>(block.dictionary.size())) != Z_OK) {
      block.error = Error("failed to prime the gzip compressor");
      return;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(block.input.data());
    stream_.avail_in = static_cast<uInt>(block.input.size());
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    // The bound covers one call; the flush marker and a margin come on top.
    block.output.resize(deflateBound(&stream_, stream_.avail_in) + 64);
    std::size_t produced = 0;
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(block.output.data() + produced);
      stream_.avail_out = static_cast<uInt>(block.output.size() - produced);
      const int rc = deflate(&stream_, flush);
      produced = block.output.size() - stream_.avail_out;
      if (rc == Z_STREAM_ERROR) {
        block.error = Error("gzip compression failed");
        return;
      }
      const bool finished =
          block.last ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out > 0);
      if (finished)
        break;
      // Not reached while the bound holds; a safety net should it not.
      block.output.resize(block.output.size() + (std::size_t{1} << 16));
    }
    block.output.erase(produced);
  }

 private:
  z_stream stream_;
  bool ready_ = false;
};

// Threads that deflate submitted blocks, each with a deflater of its own. The calling
// thread submits and waits; the destructor stops and joins the threads, so it must run
// before the blocks they may still hold are freed.
class DeflatePool {
 public:
  explicit DeflatePool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] { work(); });
  }
  ~DeflatePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_)
      thread.join();
  }
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(Block* block) {
    {
      std::lock_guard lock(mutex_);
      block->done = false;
      queue_.push_back(block);
    }
    work_ready_.notify_one();
  }

  void wait(const Block& block) {
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return block.done; });
  }

 private:
  void work() {
    Deflater deflater;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      Block* block = queue_.front();
      queue_.pop_front();
      lock.unlock();
      deflater.run(*block);
      lock.lock();
      block->done = true;
      block_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<Block*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Member header: no name, no time; XFL 0 (level 6); OS 3 (Unix).
constexpr char kGzipHeader[10] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};

// Reads until the block is full or the source ends.
Result<void> fill(const GzipSource& source, std::string& block, std::size_t size) {
  block.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    auto got = source(std::span<char>(block.data() + filled, size - filled));
    if (!got)
      return std::unexpected(std::move(got.error()));
    if (*got == 0)
      break;
    filled += std::min(*got, size - filled);
  }
  block.resize(filled);
  return {};
}

// Keeps the last 32 KiB of input seen, the next block's dictionary.
void remember(std::string& history, const std::string& input) {
  if (input.size() >= kWindowBytes) {
    history.assign(input, input.size() - kWindowBytes, kWindowBytes);
    return;
  }
  history.append(input);
  if (history.size() > kWindowBytes)
    history.erase(0, history.size() - kWindowBytes);
}

// Hands the blocks' output to the sink in order and folds in their CRCs.
class Joiner {
 public:
  explicit Joiner(const GzipSink& sink) : sink_(sink) {}

  Result<void> start() { return put(std::string_view(kGzipHeader, sizeof kGzipHeader)); }

  Result<void> add(const Block& block) {
    if (block.error)
      return std::unexpected(*block.error);
    crc_ = crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.input.size()));
    input_bytes_ += block.input.size();
    return put(block.output);
  }

  Result<GzipTotals> finish() {
    std::string trailer;
    put_le32(trailer, static_cast<std::uint32_t>(crc_));
    put_le32(trailer, static_cast<std::uint32_t>(input_bytes_ & 0xFFFFFFFFu));
    if (auto ok = put(trailer); !ok)
      return std::unexpected(std::move(ok.error()));
    return GzipTotals{input_bytes_, output_bytes_};
  }

 private:
  Result<void> put(std::string_view piece) {
    output_bytes_ += piece.size();
    return sink_(piece);
  }

  const GzipSink& sink_;
  uLong crc_ = crc32(0L, Z_NULL, 0);
  std::uint64_t input_bytes_ = 0;
  std::uint64_t output_bytes_ = 0;
};

}  // namespace

unsigned default_gzip_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

Result<GzipTotals> parallel_gzip(const GzipSource& source, const GzipSink& sink,
                                 ParallelGzipOptions options) {
  const std::size_t block_bytes = std::clamp<std::size_t>(options.block_bytes, 1, kMaxBlockBytes);
  const unsigned threads = options.threads == 0 ? default_gzip_threads() : options.threads;

  Joiner joiner(sink);
  if (auto ok = joiner.start(); !ok)
    return std::unexpected(std::move(ok.error()));

  // Every block is read one ahead, so that the one before knows whether it is last.
  auto first = std::make_unique<Block>();
  if (auto ok = fill(source, first->input, block_bytes); !ok)
    return std::unexpected(std::move(ok.error()));
  std::string history;
  remember(history, first->input);

  if (first->input.size() < block_bytes || threads == 1) {
    // One block, or one thread: everything here, in order, with the same output.
    Deflater deflater;
    std::unique_ptr<Block> current = std::move(first);
    auto next = std::make_unique<Block>();
    for (;;) {
      next->dictionary = history;
      if (current->input.size() < block_bytes) {
        next->input.clear();
      } else if (auto ok = fill(source, next->input, block_bytes); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      current->last = next->input.empty();
      deflater.run(*current);
      if (auto ok = joiner.add(*current); !ok)
        return std::unexpected(std::move(ok.error()));
      if (current->last)
        return joiner.finish();
      remember(history, next->input);
      std::swap(current, next);
    }
  }

  // Declared before the pool, so that the pool's threads are joined before the blocks
  // they may still hold are freed.
  std::vector<std::unique_ptr<Block>> spare;
  std::deque<std::unique_ptr<Block>> in_flight;
  DeflatePool pool(threads);
  const std::size_t window = std::size_t{threads} * kBlocksPerThread;

  const auto write_oldest = [&]() -> Result<void> {
    std::unique_ptr<Block> oldest = std::move(in_flight.front());
    in_flight.pop_front();
    pool.wait(*oldest);
    auto added = joiner.add(*oldest);
    spare.push_back(std::move(oldest));
    return added;
  };
  const auto take_block = [&] {
    if (spare.empty())
      return std::make_unique<Block>();
    auto block = std::move(spare.back());
    spare.pop_back();
    return block;
  };

  std::unique_ptr<Block> pending = std::move(first);
  for (;;) {
    auto next = take_block();
    next->dictionary = history;
    if (pending->input.size() < block_bytes) {
      next->input.clear();
    } else if (auto ok = fill(source, next->input, block_bytes); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    pending->last = next->input.empty();
    const bool finished = pending->last;
    pool.submit(pending.get());
    in_flight.push_back(std::move(pending));
    if (finished)
      break;
    remember(history, next->input);
    pending = std::move(next);
    while (in_flight.size() >= window) {
      if (auto ok = write_oldest(); !ok)
        return std::unexpected(std::move(ok.error()));
    }
  }
  while (!in_flight.empty()) {
    if (auto ok = write_oldest(); !ok)
      return std::unexpected(std::move(ok.error()));
  }
  return joiner.finish();
}

}  // namespace quillmar::support
