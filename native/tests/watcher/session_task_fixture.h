#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "support/json.h"
#include "testing/fake_backend.h"
#include "testing/log_capture.h"
#include "testing/watcher_harness.h"
#include "watcher/session_task_context.h"

namespace quillmar::watcher {

inline constexpr const char* kWatcherTarget = "quillmar_lib::log_watcher";

// The session tasks' world: a watcher on the manual clock with the recording shell,
// and an ApiClient signed in with "t0" against the fake backend and storage, which
// the watcher holds as its ApiClient handle. Every log record is captured.
class SessionTaskTest : public ::testing::Test {
 protected:
  SessionTaskTest() {
    auto http = support::HttpClient::create({.timeout = std::chrono::seconds(30),
                                             .connect_timeout = std::chrono::seconds(10),
                                             .user_agent = "Quillmar-Desktop/1.5.4"});
    api = support::make_shared_guarded<backend::ApiClient>(
        support::make_shared_guarded<std::optional<std::string>>(std::string("t0")),
        std::move(*http), nullptr, fake.base_url());
    h.watcher.api_client_handle = api;
  }

  // "METHOD path" of every request the fake received, in order.
  std::vector<std::string> request_log() const {
    std::vector<std::string> out;
    for (const auto& request : fake.requests())
      out.push_back(request.method + " " + request.path);
    return out;
  }

  void answer_start(const std::string& id) {
    fake.on(
        "POST", "/api/live-sessions/start",
        testing::Answer::json(R"({"data":{"sessionId":")" + id + R"(","presignPrefix":"p/"}})"));
  }
  // `encounters` < 0: the answer has no encounterCount.
  void answer_complete(const std::string& id, int encounters = -1) {
    support::json::Json data = {{"success", true}, {"status", "complete"}};
    if (encounters >= 0)
      data["encounterCount"] = encounters;
    fake.on("POST", "/api/live-sessions/" + id + "/complete",
            testing::Answer::json(support::json::Json{{"data", data}}.dump()));
  }
  // Session logs go to storage under `key` and become report `report`.
  void answer_presign_upload(const std::string& report, const std::string& key) {
    fake.on("POST", "/api/realtime/presign-upload",
            testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url(key) +
                                  R"(?sig=secret","reportId":")" + report + R"("}})"));
  }
  void answer_visibility(const std::string& report, int status = 204) {
    fake.on("PATCH", "/api/reports/" + report + "/visibility", testing::Answer::text(status));
  }

  bool logged(spdlog::level::level_enum level, const std::string& message) const {
    return logs.contains(level, kWatcherTarget, message);
  }

  std::vector<std::pair<std::string, std::string>> notifications() const {
    return h.shell->notifications();
  }

  testing::LogCapture logs;
  testing::FakeBackend fake;
  testing::WatcherHarness h;
  support::Shared<backend::ApiClient> api;
  SessionTaskContext context{
      h.clock, [](shell::Shell& app, const std::string& title, const std::string& body) {
        app.show_notification(title, body, nullptr);
      }};
};

}  // namespace quillmar::watcher
