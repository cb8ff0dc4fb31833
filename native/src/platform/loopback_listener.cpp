#include "platform/loopback_listener.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/files.h"

namespace quillmar::platform {
namespace {

// More spare connections than a browser opens; the oldest is dropped beyond it.
constexpr std::size_t kMaxPendingConnections = 16;
// How long finish() waits for the peer to stop sending before it closes.
constexpr int kDrainMillis = 1000;

// Resets to -1 after closing, so a later call or a destructor does nothing more.
void close_fd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

// An accepted connection together with the bytes it has sent so far.
struct Pending {
  int fd = -1;
  std::string bytes;
};

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LoopbackConnection::~LoopbackConnection() {
  close_fd(fd_);
}

support::Result<void> LoopbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a peer-closed socket into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Accepted sockets are non-blocking, so a full send buffer waits up to kDrainMillis for room
      // and then retries.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kDrainMillis);
        continue;
      }
      return support::fail(support::errno_text(errno));
    }
    if (n == 0)
      return support::fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void LoopbackConnection::finish() {
  if (fd_ < 0)
    return;
  // Closing with unread request bytes would send a reset, and the browser could drop
  // the answer it already has: half-close first and read what is left.
  ::shutdown(fd_, SHUT_WR);
  char sink[4096];
  // Twenty rounds of at most 50 ms each, about one second in all; the loop stops early when the
  // peer closes or a read fails hard.
  for (int waited = 0; waited < kDrainMillis; waited += 50) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0)
      continue;
    const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
      break;
  }
  close_fd(fd_);
}

support::Result<LoopbackListener> LoopbackListener::bind(std::uint16_t port) {
  // Non-blocking so that accept4 in the wait loop returns EAGAIN rather than blocking when a
  // connection vanishes between poll and accept.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return support::fail(support::errno_text(errno));
  // A port left in TIME_WAIT by an earlier flow can be bound again; a port another
  // program listens on still cannot.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Bound to the loopback address only, so only programs on this machine can connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    return support::fail(support::errno_text(error));
  }
  // The descriptor passes into the listener, whose destructor closes it.
  return LoopbackListener(fd, port);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  close_fd(fd_);
}

std::expected<LoopbackListener::Request, LoopbackListener::WaitError>
LoopbackListener::wait_for_request(support::Clock& clock, support::Millis deadline,
                                   std::stop_token cancel, std::size_t max_bytes) {
  // Created for each call and closed at its end; both the cancel callback and the timer write to
  // it.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0)
    return std::unexpected(WaitError{Failure::kAccept, support::errno_text(errno)});
  const auto signal = [wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  };
  std::vector<Pending> pending;
  const auto cleanup = [&] {
    for (auto& p : pending)
      close_fd(p.fd);
    pending.clear();
  };

  std::expected<Request, WaitError> result =
      std::unexpected(WaitError{Failure::kAccept, "the wait ended"});
  {
    // If cancellation is already requested, std::stop_callback runs `signal` at once, so the first
    // poll returns immediately.
    std::stop_callback on_cancel(cancel, signal);
    // Sleeps on the program's clock, so that tests can run the deadline out.
    std::jthread timer([&](std::stop_token stop) {
      // Signals only when sleep_until returns true.
      if (clock.sleep_until(deadline, stop))
        signal();
    });

    for (;;) {
      // Rebuilt each round because `pending` changes. Index 0 is the eventfd, 1 the listener, and
      // 2 onward follow `pending` in order, so fds[i] pairs with pending[i - 2].
      std::vector<pollfd> fds;
      fds.push_back({wake, POLLIN, 0});
      fds.push_back({fd_, POLLIN, 0});
      for (const auto& p : pending)
        fds.push_back({p.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR)
          continue;
        result = std::unexpected(WaitError{Failure::kAccept, support::errno_text(errno)});
        break;
      }
      if (fds[0].revents != 0) {  // only a cancel or the timer writes to it
        // When both the cancel and the timer have fired, cancellation is reported.
        const bool cancelled = cancel.stop_requested();
        result = std::unexpected(
            WaitError{cancelled ? Failure::kCancelled : Failure::kTimedOut,
                      cancelled ? "the wait was cancelled" : "no callback arrived in time"});
        break;
      }
      bool done = false;
      // Connections first, so that a request already arrived wins over new ones.
      for (std::size_t i = 2; i < fds.size() && !done; ++i) {
        if (fds[i].revents == 0)
          continue;
        Pending& p = pending[i - 2];
        char buffer[4096];
        // Bounds each read so that the held bytes never exceed `max_bytes`; with a limit of 100
        // and 90 held, at most 10 more are read.
        const std::size_t room = max_bytes - p.bytes.size();
        const ssize_t n = ::recv(p.fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
        // Nothing to read yet; the connection is polled again next round.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        if (n > 0)
          p.bytes.append(buffer, static_cast<std::size_t>(n));
        const bool closed = n <= 0;
        if (closed && p.bytes.empty()) {
          close_fd(p.fd);  // a spare connection, or one that never spoke
          continue;
        }
        // A hard read error after some bytes have arrived fails the whole wait with kRead.
        if (n < 0) {
          result = std::unexpected(WaitError{Failure::kRead, support::errno_text(errno)});
          done = true;
          break;
        }
        // The request is complete on the peer's close, a line break anywhere in the bytes, or
        // reaching the size cap.
        if (closed || p.bytes.find('\n') != std::string::npos || p.bytes.size() >= max_bytes) {
          // Setting p.fd to -1 lets erase_if drop the entry and keeps `cleanup` from closing the
          // socket handed out.
          Request request{LoopbackConnection(std::exchange(p.fd, -1)), std::move(p.bytes)};
          result = std::move(request);
          done = true;
        }
      }
      // Entries are removed only after the loop, so the fds-to-pending indexes stay aligned while
      // it runs.
      std::erase_if(pending, [](const Pending& p) { return p.fd < 0; });
      if (done)
        break;
      // Accepting comes after reading, so a new connection never delays a request that has already
      // arrived.
      if (fds[1].revents != 0) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          // With 16 connections held, the oldest is closed to make room for the new one.
          if (pending.size() >= kMaxPendingConnections) {
            close_fd(pending.front().fd);
            pending.erase(pending.begin());
          }
          pending.push_back({fd, {}});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                   errno != ECONNABORTED) {
          // Transient accept failures are skipped above; any other ends the wait with kAccept.
          result = std::unexpected(WaitError{Failure::kAccept, support::errno_text(errno)});
          break;
        }
      }
    }
  }
  // Runs after the timer thread has been joined and closes every connection still pending.
  cleanup();
  ::close(wake);
  return result;
}

}  // namespace quillmar::platform
