#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "support/error.h"

namespace quillmar::hosts::gtk {

// The address of a page of the asset table: "settings.html" is
// quillmar://localhost/settings.html.
std::string page_url(std::string_view page);

// True for the addresses of the program's own pages (scheme quillmar, host localhost,
// no port or user).
bool is_page_url(std::string_view url);

// Answers a request path ("/settings.html") with an embedded page. Main thread.
using AssetServer = std::function<support::Result<shell::ServedAsset>(std::string_view path)>;

// The one web context of the program: pages served from our scheme (secure and
// CORS-enabled, so that module scripts load), website data kept in `data_dir` so that
// the pages' local storage survives restarts (in memory only without a folder).
// Main thread.
class WebContext {
 public:
  WebContext(std::optional<std::filesystem::path> data_dir, AssetServer serve);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void answer(WebKitURISchemeRequest* request);

  AssetServer serve_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace quillmar::hosts::gtk
