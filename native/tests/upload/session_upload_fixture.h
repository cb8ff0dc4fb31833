#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "testing/fake_backend.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace quillmar::upload {

inline constexpr const char* kApiTarget = "quillmar_lib::api_client";

// An ApiClient signed in with "t0" against the fake backend and storage, on a manual
// clock, with every log record captured.
class SessionUploadTest : public ::testing::Test {
 protected:
  SessionUploadTest() {
    auto http = support::HttpClient::create({.timeout = std::chrono::seconds(30),
                                             .connect_timeout = std::chrono::seconds(10),
                                             .user_agent = "Quillmar-Desktop/1.5.4"});
    client = support::make_shared_guarded<backend::ApiClient>(
        support::make_shared_guarded<std::optional<std::string>>(std::string("t0")),
        std::move(*http), nullptr, fake.base_url());
  }

  // Runs `body` on a thread of its own, as a task would, holding the ApiClient.
  template <class F>
  auto run_task(F body) {
    return std::async(std::launch::async, [this, body = std::move(body)] {
      auto locked = client->lock();
      return body(*locked);
    });
  }

  // "METHOD path" of every request the fake received, in order.
  std::vector<std::string> request_log() const {
    std::vector<std::string> out;
    for (const auto& request : fake.requests())
      out.push_back(request.method + " " + request.path);
    return out;
  }

  testing::LogCapture logs;
  testing::FakeBackend fake;
  testing::Sandbox box;
  support::ManualClock clock{1'706'726'702'000};  // 2024-01-31 18:45:02 UTC
  support::Shared<backend::ApiClient> client;
};

}  // namespace quillmar::upload
