/*
 * Reads and changes the signed-in user's guild data on the backend. get_my_guilds sends a checked
 * GET, and read_envelope passes the `data` member to decode_guild_list, which decodes each entry
 * with decode_guild_info. to_json writes a GuildInfo back out with the same camelCase keys.
 * update_report_visibility sends a PATCH that sets a report's visibility to Guild for a list of
 * guild ids.
 */
#include "backend/guilds.h"

#include "support/logging.h"
#include "support/url.h"

namespace quillmar::backend {
namespace {

namespace json = support::json;

auto log() {
  return support::logger(support::targets::kApiClient);
}

template <class T>
support::Result<void> read_field(const json::Json& object, std::string_view key, T& out) {
  // A missing key or a wrong type fails with json::field's error; `out` is written only on
  // success.
  auto value = json::field<T>(object, key);
  if (!value)
    return support::fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

support::Result<std::vector<GuildInfo>> decode_guild_list(const json::Json& data) {
  // Data that is not an array fails with a message naming its actual type. An empty array gives an
  // empty list.
  if (!data.is_array())
    return support::fail("invalid type: " + json::describe(data) + ", expected a sequence");
  std::vector<GuildInfo> guilds;
  guilds.reserve(data.size());
  for (const auto& entry : data) {
    auto guild = decode_guild_info(entry);
    // The first bad entry fails the whole list.
    if (!guild)
      return support::fail(std::move(guild.error()));
    guilds.push_back(std::move(*guild));
  }
  return guilds;
}

}  // namespace

support::Result<GuildInfo> decode_guild_info(const json::Json& value) {
  if (auto object = json::expect_object(value, "struct GuildInfo"); !object)
    return support::fail(std::move(object.error()));
  GuildInfo guild;
  // All six reads run left to right while the list is built, before any result is checked. Every
  // field that reads cleanly is written, and the first failure in key order is the one reported.
  for (auto read :
       {read_field<std::string>(value, "guildId", guild.guild_id),
        read_field<std::string>(value, "region", guild.region),
        read_field<std::string>(value, "realmSlug", guild.realm_slug),
        read_field<std::string>(value, "guildName", guild.guild_name),
        read_field<std::int32_t>(value, "characterCount", guild.character_count),
        read_field<std::vector<std::string>>(value, "characterNames", guild.character_names)}) {
    if (!read)
      return support::fail(std::move(read.error()));
  }
  return guild;
}

json::Ordered to_json(const GuildInfo& guild) {
  json::Ordered out = json::Ordered::object();
  out["guildId"] = guild.guild_id;
  out["region"] = guild.region;
  out["realmSlug"] = guild.realm_slug;
  out["guildName"] = guild.guild_name;
  out["characterCount"] = guild.character_count;
  out["characterNames"] = guild.character_names;
  return out;
}

support::Result<void> update_report_visibility(ApiClient& client, const std::string& report_id,
                                               const std::vector<std::string>& guild_ids) {
  log()->info("Updating report {} visibility to Guild with {} guilds", report_id, guild_ids.size());
  const std::string url =
      client.url("/api/reports/" + support::encode_path_segment(report_id) + "/visibility");
  json::Json body = json::Json::object();
  body["sharedGuildIds"] = guild_ids;
  body["visibility"] = "Guild";
  auto response = send_checked(client, "PATCH", url, "Failed to update report visibility",
                               "Failed to update visibility", json::write(body));
  if (!response)
    return support::fail(std::move(response.error()));
  log()->info("Updated report {} visibility to Guild", report_id);
  return {};
}

support::Result<std::vector<GuildInfo>> get_my_guilds(ApiClient& client) {
  auto response = send_checked(client, "GET", client.url("/api/guilds/my"),
                               "Failed to get user guilds", "Failed to get guilds");
  if (!response)
    return support::fail(std::move(response.error()));
  // The parse failure message wraps any error from the envelope or from any guild entry.
  return read_envelope<std::vector<GuildInfo>>(*response, "Failed to parse guilds response",
                                               decode_guild_list);
}

}  // namespace quillmar::backend
