#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "hosts/headless/headless_platform.h"
#include "shell/core.h"

namespace quillmar::hosts::headless {

class DeadlineServer;

// How long the server waits for clients, and how many it serves at once. A request
// (head and body) must arrive within `request_time`; a connection waits at most
// `keep_alive` for its next request; an event stream with nothing to send writes a
// comment every `stream_check`, which also notices a page that has gone. Every open
// event stream holds one of the `workers`.
struct ServerLimits {
  std::chrono::milliseconds request_time = std::chrono::seconds(10);
  std::chrono::seconds keep_alive = std::chrono::seconds(5);
  std::chrono::milliseconds stream_check = std::chrono::seconds(5);
  std::size_t workers = 64;
};

// The HTTP side of the test host: pages, calls and event streams for the windows'
// pages (each request carrying its window's token), and the control interface for
// tests (carrying the control token). Only 127.0.0.1; the Host header must name it and
// an Origin header, when sent, must be this server's own. Request bodies are at most
// one page message long and never compressed; a request asks for at most one range.
class HttpServer {
 public:
  HttpServer(std::shared_ptr<shell::Core> core, HeadlessPlatform& platform,
             std::string control_token, ServerLimits limits = {});
  ~HttpServer();

  // Binds and starts serving on its own threads; returns the port.
  shell::Result<std::uint16_t> start(std::uint16_t port);
  void stop();

 private:
  void routes();

  std::shared_ptr<shell::Core> core_;
  HeadlessPlatform& platform_;
  std::string control_token_;
  // The transport and the page scripts, as every page loads them.
  const std::string page_script_;
  const ServerLimits limits_;
  std::unique_ptr<DeadlineServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// Inserts the page-object script element as the first element of the markup's head
// (or at the start when it has none), for the window `label`.
std::string inject_page_script(const std::string& markup, const std::string& label);

}  // namespace quillmar::hosts::headless
