// The fake backend as a process of its own, for browser tests: prints its base
// address on a line, then serves (control routes under /__fake/) until it gets
// SIGTERM or SIGINT or its standard input closes.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "testing/fake_backend.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before any thread starts, so only the wait below takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  quillmar::testing::FakeBackend fake;
  fake.enable_control_routes();
  std::cout << fake.base_url() << std::endl;

  std::thread stdin_watch([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
