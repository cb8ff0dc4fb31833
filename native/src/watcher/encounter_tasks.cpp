/*
 * Uploads one encounter's lines through upload_encounter while holding the ApiClient lock, then
 * reports the outcome. A failure logs an error with a prefix for the encounter kind and sends an
 * error activity entry, with no event. A success logs the key for raids and the index for boss
 * pulls, then sends a success entry and an encounter_uploaded event.
 */
#include "watcher/encounter_tasks.h"

#include "backend/api_client.h"
#include "support/logging.h"
#include "upload/encounter_upload.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {

void run_upload_encounter(EncounterKind kind, const EncounterUpload& upload,
                          const SessionTaskContext& context) {
  const auto log = support::logger(support::targets::kLogWatcher);
  // The lock guard lives until the function returns, so other ApiClient users wait through the
  // upload and the reports after it.
  auto api = upload.api_client->lock();
  auto key = upload::upload_encounter(*api, context.clock, upload.session_id, upload.encounter_idx,
                                      upload.encounter_name, upload.lines);
  if (!key) {
    log->error("{}{}",
               kind == EncounterKind::kRaid ? "Failed to upload encounter: "
                                            : "Failed to upload boss encounter: ",
               key.error().message());
    emit_activity_log(upload.app,
                      ActivityLogEntry::error(upload.encounter_name + " upload failed"));
    return;
  }
  if (kind == EncounterKind::kRaid)
    log->info("Encounter uploaded: {}", *key);
  else
    log->info("Boss encounter uploaded as encounter {}", upload.encounter_idx);
  emit_activity_log(upload.app, ActivityLogEntry::success(upload.encounter_name + " uploaded"));
  // The event is sent only with an app handle, and its send result is ignored.
  if (upload.app) {
    (void)emit_client_event(
        *upload.app, ClientEvent(context.clock, EncounterUploaded{upload.encounter_idx,
                                                                  upload.encounter_name, *key}));
  }
}

}  // namespace quillmar::watcher
