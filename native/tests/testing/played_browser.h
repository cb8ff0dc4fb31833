#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser.h"

namespace quillmar::testing {

// Plays the user's browser for the sign-in: the opener it hands out records the URL
// it is asked to open, and the test then sends the callback to the loopback port as
// a browser would (or lets the played browser follow the fake sign-in page itself).
class PlayedBrowser {
 public:
  PlayedBrowser() = default;
  ~PlayedBrowser();
  PlayedBrowser(const PlayedBrowser&) = delete;
  PlayedBrowser& operator=(const PlayedBrowser&) = delete;

  platform::BrowserOpener opener();

  // The next opening fails with this message.
  void fail_next(std::string message);
  // Every later opening loads the URL and follows the page's redirect to the
  // callback, on a thread of its own (for a page such as FakeBackend's).
  void follow_sign_in_page();

  // Real time, bounded: the URL of the `index`-th opening (0-based).
  std::optional<std::string> wait_for_url(
      std::size_t index = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t openings() const;
  // The `state` and `port` of the last opened URL.
  std::string state() const;
  std::uint16_t port() const;
  // The answer the followed sign-in page got from the callback (empty until then).
  std::string followed_answer() const;

  // Connects to the callback port, writes each piece with a short pause between
  // (a request line split over several writes), and reads the answer until the
  // flow closes the connection.
  std::string send(const std::vector<std::string>& pieces) const;
  // A whole callback request for the given query ("" sends no "?").
  std::string callback(const std::string& query) const;
  // Sends nothing and closes (a browser's spare connection).
  void connect_and_close() const;

 private:
  void follow(std::string url);

  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  std::vector<std::string> urls_;
  std::optional<std::string> failure_;
  bool follow_ = false;
  std::string followed_answer_;
  std::vector<std::thread> threads_;
};

// `count` loopback ports that were free a moment ago.
std::vector<std::uint16_t> free_loopback_ports(std::size_t count);

// A query value as a browser would send it.
std::string form_encode(const std::string& value);

}  // namespace quillmar::testing
