#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/api_client.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::upload {

// The `data` of the encounter presign answer.
struct EncounterPresign {
  std::string upload_url;
  std::string s3_key;
};

support::Result<EncounterPresign> decode_encounter_presign(const support::json::Json& data);

// Compresses the encounter's lines (joined by line feeds) in memory and stores them
// through a presigned address, then tells the backend. Up to 3 attempts, each with a
// new presign, 1 s and 2 s apart on `clock`. Answers the storage key of the attempt
// that stored the lines; fails with the error of the third attempt. A failed notice
// only logs. The caller holds the ApiClient for the whole call, waits included.
support::Result<std::string> upload_encounter(backend::ApiClient& client, support::Clock& clock,
                                              const std::string& session_id,
                                              std::int32_t encounter_idx,
                                              const std::string& encounter_name,
                                              const std::vector<std::string>& lines);

}  // namespace quillmar::upload
