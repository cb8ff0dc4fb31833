#pragma once

#include <string>

#include "support/error.h"
#include "upload/chosen_file.h"
#include "upload/file_uploader.h"

namespace quillmar::upload {

// The part size the backend is told, in MiB.
inline constexpr std::int32_t kPartSizeMb = 10;

// Uploads a large file in parts through the backend's multipart upload and answers the
// report id; `record` is the upload's queued record. A failure after the backend opened
// the upload aborts it. The caller holds the FileUploader.
support::Result<std::string> upload_multipart(FileUploader& uploader,
                                              const UploadEnvironment& environment,
                                              const ChosenFile& file, UploadProgress record,
                                              bool is_public);

// Tells the backend to drop an opened multipart upload.
support::Result<void> abort_multipart_upload(FileUploader& uploader, const std::string& report_id,
                                             const std::string& upload_id, const std::string& key);

}  // namespace quillmar::upload
