#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quillmar::testing {

// A loopback server (127.0.0.1, ephemeral port) for the updater: the manifest at
// "/desktop/latest.json" and one package, each with a scripted answer. Counts the
// requests per path.
class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const;
  std::string manifest_url() const { return url("/desktop/latest.json"); }
  std::string package_url() const { return url("/packages/quillmar-installer"); }

  void set_manifest(std::string body, int status = 200);
  // The package is sent in pieces of `piece` bytes; without a length it goes out
  // chunked, with no Content-Length.
  void set_package(std::string bytes, bool with_length = true, int status = 200,
                   std::size_t piece = 4096);
  // A package announced as `length` bytes: `bytes` over and over, for as long as the
  // client reads.
  void set_package_announcing(std::string bytes, std::uint64_t length);

  std::size_t requests(const std::string& path) const;

 private:
  struct Answer {
    std::string body;
    int status = 200;
    bool with_length = true;
    std::size_t piece = 4096;
    std::uint64_t announced = 0;  // 0: the body's size
  };
  Answer answer_for(const std::string& path);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::size_t> requests_;
};

// A manifest text for this build's platform.
std::string manifest_json(const std::string& version, const std::optional<std::string>& notes,
                          const std::string& url, const std::string& signature);

}  // namespace quillmar::testing
