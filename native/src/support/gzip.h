#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::support {

// One gzip member, compression level 6.
Result<std::string> gzip_bytes(std::string_view data);

// Streams data into a gzip file (one member, level 6) without holding it in memory.
class GzipFileWriter {
 public:
  static Result<GzipFileWriter> create(const std::filesystem::path& path);

  GzipFileWriter(GzipFileWriter&&) noexcept;
  GzipFileWriter& operator=(GzipFileWriter&&) noexcept;
  ~GzipFileWriter();

  Result<void> write(std::string_view data);
  // Ends the member and closes the file; the writer is unusable afterwards.
  Result<void> finish();

 private:
  struct State;
  explicit GzipFileWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmar::support
