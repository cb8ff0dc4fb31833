#include "support/gzip.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace quillmar::support {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // +16 asks zlib for a gzip wrapper
constexpr int kMemLevel = 8;
// zlib counts in 32-bit units: larger inputs are fed in slices.
constexpr std::size_t kSliceBytes = std::size_t{1} << 30;

}  // namespace

Result<std::string> gzip_bytes(std::string_view data) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return fail("Failed to finish gzip compression");
  }
  // Log text shrinks to about a tenth: start near that and grow by doubling, rather
  // than holding the input's size again for the worst case.
  std::string out;
  out.resize(data.size() / 8 + 1024);
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (stream.avail_in == 0 && !data.empty()) {
      const std::size_t slice = std::min(data.size(), kSliceBytes);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      stream.avail_in = static_cast<uInt>(slice);
      data.remove_prefix(slice);
    }
    if (produced == out.size())
      out.resize(out.size() * 2);
    const std::size_t room = std::min(out.size() - produced, kSliceBytes);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(room);
    rc = deflate(&stream, data.empty() ? Z_FINISH : Z_NO_FLUSH);
    produced += room - stream.avail_out;
    if (rc == Z_STREAM_ERROR)
      break;
  }
  deflateEnd(&stream);
  if (rc != Z_STREAM_END)
    return fail("Failed to finish gzip compression");
  out.resize(produced);
  out.shrink_to_fit();
  return out;
}

}  // namespace quillmar::support
