#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "upload/file_uploader.h"

namespace quillmar::upload {

inline constexpr std::uint64_t kPartSize = 10'485'760;
inline constexpr std::size_t kPartsInFlight = 4;
// After the first attempt; retry k waits k seconds first.
inline constexpr int kPartRetries = 3;

// One presigned address of a multipart upload; part numbers count from 1.
struct PartPresignedUrl {
  std::int32_t part_number = 0;
  std::string upload_url;
};

struct CompletedPart {
  std::int32_t part_number = 0;
  std::string e_tag;

  friend bool operator==(const CompletedPart&, const CompletedPart&) = default;
};

// The bytes of part n: from (n - 1) parts on, a whole part or the rest of the file.
struct PartRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
PartRange part_range(std::int32_t part_number, std::uint64_t file_size);

// Fails with "Part list does not cover the file: ..." unless the entries name every
// part of the file exactly once and nothing beyond it.
support::Result<void> check_part_list(const std::vector<PartPresignedUrl>& entries,
                                      std::uint64_t file_size);

// The ETag of a part write without its surrounding double quotes; "No ETag in
// response", or "Invalid ETag header" for a byte outside visible ASCII but the tab.
support::Result<std::string> part_etag(const support::HttpResponse& response);

// What the part tasks of one upload share.
struct PartsJob {
  support::HttpClient http;
  std::filesystem::path path;
  std::uint64_t file_size = 0;
  // The upload's record in `uploads` gets the bytes of the finished parts.
  std::string upload_id;
  support::Shared<UploadsTable> uploads;
};

// Writes every entry's part, at most kPartsInFlight at once, each tried up to
// 1 + kPartRetries times (once when the file itself fails); answers the parts in the
// order they finished. At the first part that fails for good the parts still running
// are stopped and awaited, and that part's error is the answer.
support::Result<std::vector<CompletedPart>> upload_parts(const UploadEnvironment& environment,
                                                         PartsJob job,
                                                         std::vector<PartPresignedUrl> entries);

}  // namespace quillmar::upload
