/*
 * Implements UploadTest's helpers. The harness is pointed at the fake for both base URLs, and the
 * uploads table is taken from the harness's FileUploader so records can be read without locking
 * the uploader. The other helpers set tokens, make large test files, call commands at once or with
 * a bounded wait, and filter the fake's requests.
 */
#include "upload/upload_fixture.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::upload {

// The initializers rely on the header's member order: fake exists before h reads its base URL, and
// h exists before table reads the uploader.
UploadTest::UploadTest()
    : h(app::Addresses{.api_base_url = fake.base_url(), .web_base_url = fake.base_url()}),
      table(h.state->file_uploader->lock()->uploads) {}

void UploadTest::give_token(const std::string& token) {
  set_uploader_token(h.state->file_uploader, token);
}

void UploadTest::sign_in(const std::string& token) {
  // The manager's lock is still held while its state is locked and written, so both stay locked
  // until the function returns.
  auto manager = h.state->auth_manager->lock();
  auto record = manager->state->lock();
  record->is_authenticated = true;
  record->user_id = "user-1";
  record->access_token = token;
  record->refresh_token = token;
}

std::filesystem::path UploadTest::sparse_file(const std::string& name, std::uint64_t size) {
  const auto path = box.write(name, "");
  // Growing an empty file leaves a hole that reads back as zero bytes.
  std::filesystem::resize_file(path, size);
  return path;
}

std::filesystem::path UploadTest::patterned_file(const std::string& name, std::uint64_t size) {
  const auto path = sparse_file(name, size);
  // Opened without O_TRUNC, so the size set above stays.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  for (std::uint64_t offset = 0; offset < size; offset += 64 * 1024) {
    char stamp[24];
    // Each stamp is "@", 15 hex digits and a newline, 17 bytes in all: offset 65536 gives
    // "@000000000010000" and a newline.
    const int length =
        std::snprintf(stamp, sizeof stamp, "@%015llx\n", static_cast<unsigned long long>(offset));
    // The last block may be shorter than a stamp. For size 65540 only 4 bytes, "@000", are written
    // at 65536, so the file never grows.
    const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
    EXPECT_EQ(::pwrite(fd, stamp, fits, static_cast<off_t>(offset)), static_cast<ssize_t>(fits));
  }
  ::close(fd);
  return path;
}

shell::CommandReply UploadTest::call(const std::string& name, support::json::Json args) {
  auto reply = h.call(name, std::move(args));
  // An unknown command fails the test but still returns a failure reply, so the caller's checks
  // keep running.
  EXPECT_TRUE(reply) << name << " is not a command";
  return reply ? *reply : shell::CommandReply::failure("no such command");
}

std::future<shell::CommandReply> UploadTest::start_call(const std::string& name,
                                                        support::json::Json args) {
  auto future = h.start_call(name, std::move(args));
  EXPECT_TRUE(future) << name << " is not a command";
  return std::move(*future);
}

std::optional<shell::CommandReply> UploadTest::reply_within(std::future<shell::CommandReply>& reply,
                                                            std::chrono::milliseconds timeout) {
  // On time-out the future is left unread, so the caller may wait on it again.
  if (reply.wait_for(timeout) != std::future_status::ready)
    return std::nullopt;
  return reply.get();
}

std::vector<UploadProgress> UploadTest::records() const {
  return table->lock()->records();
}

std::vector<testing::RecordedRequest> UploadTest::storage_puts() const {
  std::vector<testing::RecordedRequest> out;
  for (const auto& request : fake.requests()) {
    if (request.method == "PUT" && request.path.starts_with("/storage/"))
      out.push_back(request);
  }
  return out;
}

}  // namespace quillmar::upload
