/*
 * Binds the upload and log-analysis commands to the dispatcher. Each handler reads its named
 * arguments in order, and the first one that fails to read is passed straight back as the
 * command's error. The handler then calls the matching upload function, most of them with the
 * shared file uploader, and turns the result into JSON, or a failure into its message. The runtime
 * and clock reach the upload functions through environment().
 */
#include "app/upload_commands.h"

#include "upload/log_analysis.h"
#include "upload/manual_upload.h"
#include "upload/report_status.h"

namespace quillmar::app {
namespace {

namespace json = support::json;

// Built again on each call from the shared services, so it holds only the runtime and the clock,
// nothing from the command itself.
upload::UploadEnvironment environment(CommandContext& context) {
  return {context.services.runtime, context.services.clock};
}

// The answer is the report id that upload_file returns.
CommandResult upload_file(const CommandArgs& args, CommandContext& context) {
  auto path = args.get<std::string>("filePath");
  if (!path)
    return std::unexpected(path.error());
  auto is_public = args.get<bool>("isPublic");
  if (!is_public)
    return std::unexpected(is_public.error());
  auto report_id =
      upload::upload_file(context.state->file_uploader, environment(context), *path, *is_public);
  if (!report_id)
    return std::unexpected(report_id.error().message());
  return *report_id;
}

// Reads `filePath` and `isPublic`, then the optional `sharedGuildIds`. It also passes the auth
// manager, the settings and the web base address, which the upload and wait uses beyond the upload
// itself.
CommandResult upload_and_wait(const CommandArgs& args, CommandContext& context) {
  auto path = args.get<std::string>("filePath");
  if (!path)
    return std::unexpected(path.error());
  auto is_public = args.get<bool>("isPublic");
  if (!is_public)
    return std::unexpected(is_public.error());
  auto guild_ids = args.get_optional<std::vector<std::string>>("sharedGuildIds");
  if (!guild_ids)
    return std::unexpected(guild_ids.error());
  auto result = upload::upload_and_wait(
      context.state->file_uploader, environment(context),
      {.auth_manager = context.state->auth_manager,
       .settings = context.state->settings,
       .web_base_url = context.services.addresses.web_base_url},
      {.file_path = *path, .is_public = *is_public, .shared_guild_ids = std::move(*guild_ids)});
  if (!result)
    return std::unexpected(result.error().message());
  return to_json(*result);
}

// An unknown id answers null, not an error, so a caller can poll an upload that has already been
// forgotten.
CommandResult get_upload_progress(const CommandArgs& args, CommandContext& context) {
  auto id = args.get<std::string>("uploadId");
  if (!id)
    return std::unexpected(id.error());
  const auto record = upload::get_upload_progress(context.state->file_uploader, *id);
  return record ? to_json(*record) : json::Ordered(nullptr);
}

// Always answers a JSON array, which is empty when there are no uploads.
CommandResult get_all_uploads(const CommandArgs&, CommandContext& context) {
  json::Ordered answer = json::Ordered::array();
  for (const auto& record : upload::get_all_uploads(context.state->file_uploader))
    answer.push_back(to_json(record));
  return answer;
}

// On success the answer is null; a failed cancel answers with the uploader's message.
CommandResult cancel_upload(const CommandArgs& args, CommandContext& context) {
  auto id = args.get<std::string>("uploadId");
  if (!id)
    return std::unexpected(id.error());
  if (auto cancelled = upload::cancel_upload(context.state->file_uploader, *id); !cancelled)
    return std::unexpected(cancelled.error().message());
  return nullptr;
}

// Uses neither the runtime nor any shared state; the analysis depends only on the file at
// `filePath`.
CommandResult analyze_log_file(const CommandArgs& args, CommandContext&) {
  auto path = args.get<std::string>("filePath");
  if (!path)
    return std::unexpected(path.error());
  auto analysis = upload::analyze_log_file(*path);
  if (!analysis)
    return std::unexpected(analysis.error().message());
  return to_json(*analysis);
}

// The folder comes from the `wowPath` argument, and the list found there is converted to JSON as
// it is.
CommandResult detect_log_files(const CommandArgs& args, CommandContext&) {
  auto folder = args.get<std::string>("wowPath");
  if (!folder)
    return std::unexpected(folder.error());
  return json::Ordered(upload::detect_log_files(*folder));
}

// The status is looked up through the shared file uploader, and a failed lookup answers with its
// message.
CommandResult get_report_status(const CommandArgs& args, CommandContext& context) {
  auto id = args.get<std::string>("reportId");
  if (!id)
    return std::unexpected(id.error());
  auto report = upload::get_report_status(context.state->file_uploader, *id);
  if (!report)
    return std::unexpected(report.error().message());
  return to_json(*report);
}

}  // namespace

// Each command name maps to the handler of the same name above.
void register_upload_commands(Dispatcher& dispatcher) {
  dispatcher.add("upload_file", upload_file);
  dispatcher.add("upload_and_wait", upload_and_wait);
  dispatcher.add("get_upload_progress", get_upload_progress);
  dispatcher.add("get_all_uploads", get_all_uploads);
  dispatcher.add("cancel_upload", cancel_upload);
  dispatcher.add("analyze_log_file", analyze_log_file);
  dispatcher.add("detect_log_files", detect_log_files);
  dispatcher.add("get_report_status", get_report_status);
}

}  // namespace quillmar::app
