#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "support/error.h"

namespace quillmar::support {

// Fills the front of `out` with the next input bytes and answers how many; 0 only at
// the end of the input.
using GzipSource = std::function<Result<std::size_t>(std::span<char> out)>;
// Takes the next piece of the gzip member, in order.
using GzipSink = std::function<Result<void>(std::string_view piece)>;

struct ParallelGzipOptions {
  // Input bytes per block. The output depends on the input and this size alone, never
  // on the number of threads.
  std::size_t block_bytes = std::size_t{1} << 20;
  // Blocks deflated at once; 0 takes default_gzip_threads().
  unsigned threads = 0;
};

struct GzipTotals {
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
};

// The number of threads a compression uses by default: the cores, at most 4, so that
// the game beside us keeps most of the machine.
unsigned default_gzip_threads();

// Compresses the source into one standard gzip member at level 6. The input is cut
// into blocks that are deflated on several threads, each primed with the 32 KiB of
// input before it, and joined in order with their CRCs combined; an input of one block
// stays on the calling thread. Memory stays bounded by a few blocks per thread
// whatever the input's size. The source and the sink are called on the calling thread
// only; their failures are handed back unchanged.
Result<GzipTotals> parallel_gzip(const GzipSource& source, const GzipSink& sink,
                                 ParallelGzipOptions options = {});

}  // namespace quillmar::support
