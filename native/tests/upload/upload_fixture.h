#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/app_harness.h"
#include "testing/fake_backend.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "upload/file_uploader.h"

namespace quillmar::upload {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The application state against the fake backend and storage (API and web base), with
// files for upload in a sandbox. Time runs on the harness's manual clock.
class UploadTest : public ::testing::Test {
 protected:
  UploadTest();

  // Puts a token into the uploader's slot, as a sign-in would.
  void give_token(const std::string& token = "tok");
  // A signed-in AuthState holding `token`; the uploader's slot is left alone.
  void sign_in(const std::string& token);

  // A sparse file of `size` zero bytes.
  std::filesystem::path sparse_file(const std::string& name, std::uint64_t size);
  // A sparse file whose every 64 KiB block begins with its own offset, so a byte range
  // put in the wrong place changes the digest.
  std::filesystem::path patterned_file(const std::string& name, std::uint64_t size);

  shell::CommandReply call(const std::string& name,
                           support::json::Json args = support::json::Json::object());
  std::future<shell::CommandReply> start_call(const std::string& name, support::json::Json args);
  // The reply, once it came within `timeout` (real time).
  static std::optional<shell::CommandReply> reply_within(std::future<shell::CommandReply>& reply,
                                                         std::chrono::milliseconds timeout);

  // Every record of the uploads table, reached without the FileUploader.
  std::vector<UploadProgress> records() const;
  // The storage PUTs the fake received, in order.
  std::vector<testing::RecordedRequest> storage_puts() const;

  // Captured before anything logs; the harness goes first, so no task outlives the fake.
  testing::LogCapture logs;
  testing::FakeBackend fake;
  testing::Sandbox box;
  testing::AppHarness h;
  support::Shared<UploadsTable> table;
};

}  // namespace quillmar::upload
