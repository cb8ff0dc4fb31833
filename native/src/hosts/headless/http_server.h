#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "hosts/headless/headless_platform.h"
#include "shell/core.h"

namespace httplib {
class Server;
}

namespace quillmar::hosts::headless {

// The HTTP side of the test host: pages, calls and event streams for the windows'
// pages (each request carrying its window's token), and the control interface for
// tests (carrying the control token). Only 127.0.0.1; the Host header must name it and
// an Origin header, when sent, must be this server's own.
class HttpServer {
 public:
  HttpServer(std::shared_ptr<shell::Core> core, HeadlessPlatform& platform,
             std::string control_token);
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
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// Inserts the page-object script element as the first element of the markup's head
// (or at the start when it has none), for the window `label`.
std::string inject_page_script(const std::string& markup, const std::string& label);

}  // namespace quillmar::hosts::headless
