#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/api_client.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::upload {

// The `data` of the session-log presign answer.
struct PresignData {
  std::string upload_url;
  std::string report_id;
};

support::Result<PresignData> decode_presign_data(const support::json::Json& data);

// Upload names; the time is UTC milliseconds, written "%Y%m%d_%H%M%S", and every
// blank of the name becomes "_".
std::string raid_upload_name(const std::string& zone_name, std::int64_t utc_ms);
std::string mplus_upload_name(const std::string& dungeon_name, std::int32_t key_level, bool timed,
                              std::int64_t utc_ms);

// A key's log where its buffer keeps it: the header lines, then the valid lines of the
// buffer file (a file that is not there adds none). The upload sends them joined by
// line feeds, none after the last, as the key's lines were always joined.
struct KeyLog {
  std::vector<std::string> header_lines;
  std::filesystem::path buffer_file;
};

// What the user is told of a session log whose compressed copy could not be made (a
// full disk, an I/O error), after the system's error text.
std::string uncompressed_log_reason(std::string_view error);

// Where the key's upload keeps its compressed copy while it runs: beside the buffer
// file, with ".gz" appended, created there only when nothing is. Removed before the
// upload returns.
std::filesystem::path key_log_copy_path(const KeyLog& log);

// Uploads the compressed copy of a raid or dungeon session (made by the session
// buffer) under a presigned address and answers the report id. The copy is streamed,
// never read whole, and deleted once the storage has answered, whatever the answer; a
// failure before that leaves it in place. The caller holds the ApiClient.
support::Result<std::string> upload_final_raid_log(backend::ApiClient& client,
                                                   support::Clock& clock,
                                                   const std::filesystem::path& compressed_path,
                                                   const std::string& zone_name, bool is_public);

// Uploads a key's log and answers the report id. Fails with "Log too short (<n>
// lines), skipping upload" below 100 lines, before anything is sent. The lines are
// read from the buffer file twice (counted, then compressed into key_log_copy_path on
// several threads) and the copy is streamed, so memory does not grow with the key. The
// copy is made before the upload address is asked for; one that cannot be made fails
// with uncompressed_log_reason of the system's error text, nothing sent. The buffer
// file is left to the caller. The caller holds the ApiClient.
support::Result<std::string> upload_mplus_log(backend::ApiClient& client, support::Clock& clock,
                                              const KeyLog& log, const std::string& dungeon_name,
                                              std::int32_t key_level, bool timed, bool is_public);

}  // namespace quillmar::upload
