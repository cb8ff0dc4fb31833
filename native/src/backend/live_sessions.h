#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/api_client.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::backend {

// The start answer's `data`.
struct LiveSessionResponse {
  std::string session_id;
  std::string presign_prefix;

  friend bool operator==(const LiveSessionResponse&, const LiveSessionResponse&) = default;
};

// The complete answer's `data`.
struct CompleteSessionResponse {
  bool success = false;
  std::optional<std::string> status;
  std::optional<std::int32_t> encounter_count;

  friend bool operator==(const CompleteSessionResponse&, const CompleteSessionResponse&) = default;
};

support::Result<LiveSessionResponse> decode_live_session_response(const support::json::Json& data);
support::Result<CompleteSessionResponse> decode_complete_session_response(
    const support::json::Json& data);

// Opens a live session; `instance_type` is "raid", "dungeon" or "mythic_plus". The
// caller holds the ApiClient for the call.
support::Result<LiveSessionResponse> start_live_session(ApiClient& client,
                                                        const std::string& zone_name,
                                                        std::int32_t zone_id,
                                                        const std::string& instance_type);

// Completes a live session. The caller holds the ApiClient for the call.
support::Result<CompleteSessionResponse> complete_live_session(ApiClient& client,
                                                               const std::string& session_id);

}  // namespace quillmar::backend
