/*
 * Runs the backend calls that open and complete live sessions. Each task locks the API client for
 * its whole run. A start task calls start_live_session, then briefly locks the session state to
 * store the id, but only if the state still holds the same kind of session with the same serial.
 * Otherwise it completes the new live session at once, still under the API client lock. The three
 * key starts share one body and differ only in their log texts from texts_of. The completions
 * differ only in their failure prefix. Every failure is logged and none is returned.
 */
#include "watcher/live_session_tasks.h"

#include <string_view>

#include "backend/api_client.h"
#include "backend/live_sessions.h"
#include "support/logging.h"

namespace quillmar::watcher {
namespace {

// The instance type sent for every key start; raid starts pass their own instance_type instead.
constexpr std::string_view kMythicPlusInstance = "mythic_plus";

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// The texts of one key start; an empty text is not logged.
struct MplusStartTexts {
  std::string_view before_lock;
  std::string_view lock_acquired;
  std::string_view started;
  std::string_view failed;
  std::string_view stored;
  std::string_view state_changed;
  std::string_view cancel_failed;
};

// kAfterRaid leaves before_lock, lock_acquired, stored and state_changed empty. That start logs
// only its result, its failure and a failed cancel.
MplusStartTexts texts_of(MplusStartKind kind) {
  switch (kind) {
    case MplusStartKind::kFromIdle:
      return {"Starting M+ live session API call...",
              "API client lock acquired, calling start_live_session...",
              "M+ live session started: ",
              "Failed to start M+ live session: ",
              "session_id set to: ",
              "State changed from MythicPlus before session_id could be set: ",
              "Failed to cancel orphaned M+ session: "};
    case MplusStartKind::kAfterRaid:
      return {"",
              "",
              "M+ live session started: ",
              "Failed to start M+ live session: ",
              "",
              "",
              "Failed to cancel orphaned M+ session: "};
    case MplusStartKind::kNext:
      return {"Starting new M+ live session API call...",
              "API client lock acquired for new M+ session...",
              "New M+ live session started: ",
              "Failed to start new M+ live session: ",
              "New M+ session_id set to: ",
              "State changed from MythicPlus before new session_id could be set: ",
              "Failed to cancel orphaned M+ session: "};
  }
  // Reached only for a value outside the three enumerators. All texts are then empty, and the
  // always-logged messages carry no prefix.
  return {};
}

// The value is appended directly after the text. For example, "session_id set to: " is followed by
// the id.
void info_unless_empty(std::string_view text, std::string_view value = {}) {
  if (!text.empty())
    log()->info("{}{}", text, value);
}

// Stores `id` into the session of `serial` when the state holds it as a `Session`;
// otherwise answers the state's diagnostic text. The state lock is held only here.
template <class Session>
std::optional<std::string> store_session_id(const support::Shared<WatcherState>& session_state,
                                            SessionSerial serial, const std::string& id) {
  auto state = session_state->lock();
  // The serial check matters: a newer session of the same type with a different serial counts as a
  // change, so its id is not overwritten.
  if (auto* session = std::get_if<Session>(&*state); session && session->serial == serial) {
    session->session_id = id;
    return std::nullopt;
  }
  return diagnostic_text(*state);
}

// A live session that no session of the watcher holds would stay open on the backend.
void cancel_orphan(backend::ApiClient& api, const std::string& id, std::string_view failed) {
  if (auto done = backend::complete_live_session(api, id); !done)
    log()->warn("{}{}", failed, done.error().message());
}

}  // namespace

void run_start_raid_live_session(const RaidLiveSessionStart& start) {
  // Holding the client across start, store and cancel makes tasks that lock this client run one
  // after another.
  auto api = start.api_client->lock();
  auto started =
      backend::start_live_session(*api, start.zone_name, start.zone_id, start.instance_type);
  if (!started) {
    log()->error("Failed to start live session: {}", started.error().message());
    return;
  }
  const std::string& id = started->session_id;
  log()->info("Live session started: {}", id);
  const auto other = store_session_id<Raid>(start.session_state, start.serial, id);
  if (!other)
    return;
  log()->warn("State changed from Raid before session_id could be set: {}", *other);
  // The orphan is completed while the API client lock is still held.
  cancel_orphan(*api, id, "Failed to cancel orphaned raid session: ");
}

void run_start_mplus_live_session(MplusStartKind kind, const MplusLiveSessionStart& start) {
  const MplusStartTexts texts = texts_of(kind);
  info_unless_empty(texts.before_lock);
  auto api = start.api_client->lock();
  info_unless_empty(texts.lock_acquired);
  auto started = backend::start_live_session(*api, start.dungeon_name, start.zone_id,
                                             std::string(kMythicPlusInstance));
  if (!started) {
    log()->error("{}{}", texts.failed, started.error().message());
    return;
  }
  const std::string& id = started->session_id;
  log()->info("{}{}", texts.started, id);
  const auto other = store_session_id<MythicPlus>(start.session_state, start.serial, id);
  if (!other) {
    info_unless_empty(texts.stored, id);
    return;
  }
  // For kAfterRaid the warning is skipped, but the orphan is still completed.
  if (!texts.state_changed.empty())
    log()->warn("{}{}", texts.state_changed, *other);
  cancel_orphan(*api, id, texts.cancel_failed);
}

void run_complete_live_session(CompletionKind kind, const LiveSessionCompletion& completion) {
  // The lock is taken before the id check, so a completion without an id still waits for the
  // client.
  auto api = completion.api_client->lock();
  if (!completion.session_id)
    return;
  auto done = backend::complete_live_session(*api, *completion.session_id);
  if (done)
    return;
  std::string_view failed;
  switch (kind) {
    case CompletionKind::kRaidSession:
      failed = "Failed to cancel raid session: ";
      break;
    case CompletionKind::kPreviousSession:
      failed = "Failed to complete previous M+ session: ";
      break;
    case CompletionKind::kMplusSession:
      failed = "Failed to complete M+ session: ";
      break;
  }
  // Only a failed completion is logged, with its kind's prefix before the backend's message.
  log()->warn("{}{}", failed, done.error().message());
}

}  // namespace quillmar::watcher
