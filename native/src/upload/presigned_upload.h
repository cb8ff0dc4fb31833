#pragma once

#include <cstdint>
#include <string>

#include "support/error.h"
#include "upload/chosen_file.h"
#include "upload/file_uploader.h"

namespace quillmar::upload {

// Files of this size (100 MiB) and more go up in parts; smaller ones in one PUT.
inline constexpr std::uint64_t kMultipartThreshold = 104'857'600;

// Uploads one file chosen by hand, uncompressed, and answers the new report's id: in
// one PUT streamed from the file below the threshold, else in parts. Makes the
// upload's record and keeps it current in the uploads table. The caller holds the
// FileUploader.
support::Result<std::string> upload_log_file(FileUploader& uploader,
                                             const UploadEnvironment& environment,
                                             const std::string& file_path, bool is_public);

}  // namespace quillmar::upload
