/*
 * Stands in for the user's browser during sign-in. The opener records each URL under a mutex,
 * wakes waiters, then either reports a queued failure once or, when following is on, loads the URL
 * on a new thread. Tests read the state and port query values of the last URL and speak raw HTTP
 * to that loopback port. The destructor joins every follow thread.
 */
#include "testing/played_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_client.h"
#include "support/url.h"

namespace quillmar::testing {
namespace {

// Returns a connected loopback socket, or -1 when creating or connecting fails, closing any socket
// already made.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  return fd;
}

std::string query_value(const std::string& url, const std::string& name) {
  const auto question = url.find('?');
  if (question == std::string::npos)
    return {};
  // Everything after the first "?" is parsed as a form; a missing "?" or name gives an empty
  // string.
  const auto params = support::decode_form(std::string_view(url).substr(question + 1));
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

PlayedBrowser::~PlayedBrowser() {
  for (auto& thread : threads_)
    thread.join();
}

platform::BrowserOpener PlayedBrowser::opener() {
  return [this](const std::string& url) -> support::Result<void> {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    opened_.notify_all();
    // The URL is recorded before a queued failure is reported, so openings() counts failed
    // openings too; each failure is used once.
    if (failure_) {
      std::string message = std::move(*failure_);
      failure_.reset();
      return support::fail(std::move(message));
    }
    if (follow_)
      threads_.emplace_back([this, url] { follow(url); });
    return {};
  };
}

void PlayedBrowser::fail_next(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void PlayedBrowser::follow_sign_in_page() {
  std::lock_guard lock(mutex_);
  follow_ = true;
}

std::optional<std::string> PlayedBrowser::wait_for_url(std::size_t index,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked first, so a URL already recorded returns at once.
  if (!opened_.wait_for(lock, timeout, [&] { return urls_.size() > index; }))
    return std::nullopt;
  return urls_[index];
}

std::size_t PlayedBrowser::openings() const {
  std::lock_guard lock(mutex_);
  return urls_.size();
}

std::string PlayedBrowser::state() const {
  std::lock_guard lock(mutex_);
  return urls_.empty() ? std::string() : query_value(urls_.back(), "state");
}

std::uint16_t PlayedBrowser::port() const {
  std::lock_guard lock(mutex_);
  // stoi throws when the last URL has no numeric port value.
  return urls_.empty() ? 0
                       : static_cast<std::uint16_t>(std::stoi(query_value(urls_.back(), "port")));
}

std::string PlayedBrowser::followed_answer() const {
  std::lock_guard lock(mutex_);
  return followed_answer_;
}

std::string PlayedBrowser::send(const std::vector<std::string>& pieces) const {
  const int fd = connect_loopback(port());
  if (fd < 0)
    return {};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The 50 ms pause between writes keeps the pieces apart as separate writes to the server.
    if (i > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the peer closes the connection or recv fails.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string PlayedBrowser::callback(const std::string& query) const {
  const std::string target = query.empty() ? "/callback" : "/callback?" + query;
  return send({"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
               "\r\nUser-Agent: played-browser\r\n\r\n"});
}

void PlayedBrowser::connect_and_close() const {
  const int fd = connect_loopback(port());
  if (fd >= 0)
    ::close(fd);
}

void PlayedBrowser::follow(std::string url) {
  // A client that cannot be created ends the follow with no answer stored.
  auto client = support::HttpClient::create({.timeout = std::chrono::seconds(20)});
  if (!client)
    return;
  // The page sends the browser on with a redirect, which our client never follows by
  // itself.
  for (int hop = 0; hop < 3; ++hop) {
    // Three redirects in a row end the loop with nothing stored; the first non-redirect response's
    // body becomes followed_answer.
    support::HttpRequest request;
    request.url = url;
    auto response = client->send(request);
    if (!response)
      return;
    if (auto location = response->header("location"); location && response->status / 100 == 3) {
      url = *location;
      continue;
    }
    std::lock_guard lock(mutex_);
    followed_answer_ = response->body;
    return;
  }
}

// Binding to port 0 lets the kernel choose; all sockets stay open until every port is read, so the
// ports differ, and once closed another process may take them.
std::vector<std::uint16_t> free_loopback_ports(std::size_t count) {
  std::vector<int> fds;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ports.push_back(ntohs(address.sin_port));
    fds.push_back(fd);
  }
  for (const int fd : fds)
    ::close(fd);
  return ports;
}

std::string form_encode(const std::string& value) {
  return support::encode_path_segment(value);
}

}  // namespace quillmar::testing
