#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/api_client.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::backend {

// A guild of the signed-in user.
struct GuildInfo {
  std::string guild_id;
  std::string region;
  std::string realm_slug;
  std::string guild_name;
  std::int32_t character_count = 0;
  std::vector<std::string> character_names;

  friend bool operator==(const GuildInfo&, const GuildInfo&) = default;
};

// Every field is required; other members are ignored.
support::Result<GuildInfo> decode_guild_info(const support::json::Json& value);
// The record as the pages get it, keys in declaration order.
support::json::Ordered to_json(const GuildInfo& guild);

// Shares a report with the given guilds. The caller holds the ApiClient for the call.
support::Result<void> update_report_visibility(ApiClient& client, const std::string& report_id,
                                               const std::vector<std::string>& guild_ids);

// The signed-in user's guilds, in the backend's order. The caller holds the ApiClient.
support::Result<std::vector<GuildInfo>> get_my_guilds(ApiClient& client);

}  // namespace quillmar::backend
