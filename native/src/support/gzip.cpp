#include "support/gzip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "support/files.h"

namespace quillmar::support {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // +16 asks zlib for a gzip wrapper
constexpr int kMemLevel = 8;

Result<void> init_stream(z_stream& stream) {
  std::memset(&stream, 0, sizeof stream);
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return fail("failed to start the gzip compressor");
  }
  return {};
}

}  // namespace

Result<std::string> gzip_bytes(std::string_view data) {
  z_stream stream;
  if (auto ok = init_stream(stream); !ok)
    return std::unexpected(ok.error());
  std::string out;
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const auto produced = stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END)
    return fail("gzip compression failed");
  out.resize(produced);
  return out;
}

struct GzipFileWriter::State {
  std::FILE* file = nullptr;
  z_stream stream{};
  bool stream_open = false;
  char buffer[64 * 1024];

  ~State() {
    if (stream_open)
      deflateEnd(&stream);
    if (file)
      std::fclose(file);
  }

  Result<void> pump(int flush) {
    int rc;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR)
        return fail("gzip compression failed");
      const std::size_t have = sizeof buffer - stream.avail_out;
      if (have > 0 && std::fwrite(buffer, 1, have, file) != have) {
        return fail(errno_text(errno));
      }
    } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  }
};

GzipFileWriter::GzipFileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipFileWriter::GzipFileWriter(GzipFileWriter&&) noexcept = default;
GzipFileWriter& GzipFileWriter::operator=(GzipFileWriter&&) noexcept = default;
GzipFileWriter::~GzipFileWriter() = default;

Result<GzipFileWriter> GzipFileWriter::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->file = std::fopen(path.c_str(), "wb");
  if (!state->file)
    return fail(errno_text(errno));
  if (auto ok = init_stream(state->stream); !ok)
    return std::unexpected(ok.error());
  state->stream_open = true;
  return GzipFileWriter(std::move(state));
}

Result<void> GzipFileWriter::write(std::string_view data) {
  if (!state_ || !state_->stream_open)
    return fail("the compressed file is already finished");
  while (!data.empty()) {
    // avail_in is 32-bit; feed large inputs in slices.
    const std::size_t slice = std::min<std::size_t>(data.size(), 1u << 30);
    state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    state_->stream.avail_in = static_cast<uInt>(slice);
    if (auto ok = state_->pump(Z_NO_FLUSH); !ok)
      return ok;
    data.remove_prefix(slice);
  }
  return {};
}

Result<void> GzipFileWriter::finish() {
  if (!state_ || !state_->stream_open)
    return fail("the compressed file is already finished");
  state_->stream.next_in = nullptr;
  state_->stream.avail_in = 0;
  auto ok = state_->pump(Z_FINISH);
  deflateEnd(&state_->stream);
  state_->stream_open = false;
  const int closed = std::fclose(state_->file);
  state_->file = nullptr;
  if (!ok)
    return ok;
  if (closed != 0)
    return fail(errno_text(errno));
  return {};
}

}  // namespace quillmar::support
