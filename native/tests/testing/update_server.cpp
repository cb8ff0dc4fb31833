/*
 * Serves scripted HTTP answers on loopback from a background thread. Each GET goes through
 * answer_for, which counts the request and copies the stored Answer under the mutex. The handler
 * then sends that copy as plain text, as a stream with a Content-Length, or chunked. The set_
 * methods can replace answers while the server runs.
 */
#include "testing/update_server.h"

#include <chrono>

#include <httplib.h>

#include "app/update_manifest.h"
#include "support/json.h"

namespace quillmar::testing {

UpdateServer::UpdateServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    const auto answer = answer_for(request.path);
    response.status = answer.status;
    // Error statuses and empty bodies go out as plain text; this also means the providers below
    // never see a zero-size body, which the modulo and the done check depend on.
    if (answer.status < 200 || answer.status >= 300 || answer.body.empty()) {
      response.set_content(answer.body, "text/plain");
      return;
    }
    auto body = std::make_shared<std::string>(answer.body);
    const auto piece = answer.piece;
    if (answer.with_length) {
      // With an announced length the body repeats: offset % size maps each requested offset back
      // into it, so offset 23 of a 10-byte body resumes at byte 3.
      const auto length = answer.announced != 0 ? answer.announced : body->size();
      response.set_content_provider(
          length, "application/octet-stream",
          [body, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const auto at = offset % body->size();
            return sink.write(body->data() + at, std::min(piece, body->size() - at));
          });
    } else {
      // The chunked provider is called again and again; the shared offset carries progress between
      // calls, and done() ends the stream once every byte is sent.
      auto offset = std::make_shared<std::size_t>(0);
      response.set_chunked_content_provider(
          "application/octet-stream", [body, piece, offset](std::size_t, httplib::DataSink& sink) {
            if (*offset == body->size()) {
              sink.done();
              return true;
            }
            const auto length = std::min(piece, body->size() - *offset);
            sink.write(body->data() + *offset, length);
            *offset += length;
            return true;
          });
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the listener thread, so a request made right after construction finds the server
  // accepting.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  // stop() makes listen_after_bind return, which the join waits for.
  server_->stop();
  thread_.join();
}

std::string UpdateServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::set_manifest(std::string body, int status) {
  std::lock_guard lock(mutex_);
  // A piece of 1 << 20 bytes sends any manifest up to 1 MiB in a single write.
  answers_["/desktop/latest.json"] = Answer{std::move(body), status, true, 1 << 20};
}

void UpdateServer::set_package(std::string bytes, bool with_length, int status, std::size_t piece) {
  std::lock_guard lock(mutex_);
  answers_["/packages/quillmar-installer"] = Answer{std::move(bytes), status, with_length, piece};
}

void UpdateServer::set_package_announcing(std::string bytes, std::uint64_t length) {
  std::lock_guard lock(mutex_);
  answers_["/packages/quillmar-installer"] = Answer{std::move(bytes), 200, true, 4096, length};
}

std::size_t UpdateServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

UpdateServer::Answer UpdateServer::answer_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++requests_[path];
  const auto it = answers_.find(path);
  if (it == answers_.end())
    return Answer{"no such file", 404};
  return it->second;
}

std::string manifest_json(const std::string& version, const std::optional<std::string>& notes,
                          const std::string& url, const std::string& signature) {
  support::json::Json manifest = {
      {"version", version},
      {"pub_date", "2026-06-01T12:00:00Z"},
      {"platforms",
       {{std::string(app::update_platform()), {{"url", url}, {"signature", signature}}}}},
  };
  if (notes)
    manifest["notes"] = *notes;
  return support::json::write(manifest);
}

}  // namespace quillmar::testing
