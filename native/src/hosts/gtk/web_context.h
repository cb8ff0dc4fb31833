#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // A web view for one window's pages, with its own content manager. Every view
  // shares one web process (each new view is related to one that lives), keeps no
  // page for back-forward navigation and draws without the GPU: the pages are a few
  // small documents, and each process or GL driver would cost tens of MB.
  GtkWidget* new_web_view(WebKitUserContentManager* content);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void answer(WebKitURISchemeRequest* request);
  static void on_view_gone(gpointer self, GObject* view);

  AssetServer serve_;
  WebKitWebContext* context_ = nullptr;
  // The views alive, watched weakly: a new view shares the process of the first.
  std::vector<WebKitWebView*> views_;
};

}  // namespace quillmar::hosts::gtk
