/*
 * Serves the program's pages to WebKitGTK through one custom scheme and host, and builds web views
 * that share one web context. page_url and is_page_url build and recognise those URLs. WebContext
 * owns the context and registers the scheme as secure and CORS-enabled. It answers each GET on a
 * page URL by passing the URL's path to the AssetServer. Views are tracked through weak
 * references, so the first live view can be the related view of later ones. Website data lives
 * under the given folder, or in memory when there is none or its folders cannot be made.
 */
#include "hosts/gtk/web_context.h"

#include <memory>

#include "hosts/gtk/glib_util.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::hosts::gtk {
namespace {

constexpr char kScheme[] = "quillmar";
constexpr char kHost[] = "localhost";

auto log() {
  return support::logger(support::targets::kShell);
}

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::unique_ptr<GUri, UriUnref> parse_uri(std::string_view url) {
  const std::string text(url);
  return std::unique_ptr<GUri, UriUnref>(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

bool is_page_uri(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme != nullptr && g_ascii_strcasecmp(scheme, kScheme) == 0 && host != nullptr &&
         g_ascii_strcasecmp(host, kHost) == 0 && g_uri_get_port(uri) == -1 &&
         g_uri_get_userinfo(uri) == nullptr;
}

void finish_with_error(WebKitURISchemeRequest* request, int code, const std::string& message) {
  // `code` is a GIO error code; WebKit reports the message as the load's failure.
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

WebKitWebsiteDataManager* new_data_manager(const std::optional<std::filesystem::path>& data_dir) {
  if (data_dir) {
    const auto data = *data_dir / "webview";
    const auto cache = *data_dir / "webview-cache";
    auto made = support::create_private_dir(data);
    // The cache folder is tried only after the data folder is made, so `made` holds whichever
    // failed first for the warning.
    if (made)
      made = support::create_private_dir(cache);
    if (made) {
      return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                             "base-cache-directory", cache.c_str(), nullptr);
    }
    log()->warn("Website data is kept in memory only: {}", made.error().message());
  }
  return webkit_website_data_manager_new_ephemeral();
}

}  // namespace

std::string page_url(std::string_view page) {
  while (page.starts_with('/'))
    page.remove_prefix(1);
  return std::string(kScheme) + "://" + kHost + "/" + std::string(page);
}

bool is_page_url(std::string_view url) {
  const auto uri = parse_uri(url);
  // A URL that does not parse gives null and so false.
  return uri && is_page_uri(uri.get());
}

WebContext::WebContext(std::optional<std::filesystem::path> data_dir, AssetServer serve)
    : serve_(std::move(serve)) {
  GObjectPtr<WebKitWebsiteDataManager> manager(new_data_manager(data_dir));
  context_ = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // `this` is the user data of every request, with no destroy function: the WebContext has to
  // outlive the context's requests.
  webkit_web_context_register_uri_scheme(context_, kScheme, &WebContext::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

WebContext::~WebContext() {
  // Dropped first, so that views finalized later do not call on_view_gone on a destroyed object.
  for (WebKitWebView* view : views_)
    g_object_weak_unref(G_OBJECT(view), &WebContext::on_view_gone, this);
  g_object_unref(context_);
}

GtkWidget* WebContext::new_web_view(WebKitUserContentManager* content) {
  // A related view shares the first view's web process and brings its context along;
  // WebKit refuses the context property beside it.
  auto* view =
      views_.empty()
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", views_.front(),
                                         "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Views leave views_ only when finalized, so views_.front() stays a live view that new views can
  // be related to.
  g_object_weak_ref(G_OBJECT(view), &WebContext::on_view_gone, this);
  views_.push_back(view);
  return GTK_WIDGET(view);
}

void WebContext::on_view_gone(gpointer self, GObject* view) {
  auto& views = static_cast<WebContext*>(self)->views_;
  // The object is already being finalized, so its pointer is only compared, never used.
  std::erase(views, reinterpret_cast<WebKitWebView*>(view));
}

void WebContext::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebContext*>(self)->answer(request);
}

void WebContext::answer(WebKitURISchemeRequest* request) {
  const char* url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method counts as GET; any other method is refused.
  if (method != nullptr && g_strcmp0(method, "GET") != 0) {
    finish_with_error(request, G_IO_ERROR_NOT_SUPPORTED, "only GET is served");
    return;
  }
  // A null URI is parsed as empty text, which fails and is answered as not found.
  const auto uri = parse_uri(url != nullptr ? url : "");
  if (!uri || !is_page_uri(uri.get())) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not one of the program's pages");
    return;
  }
  auto served = serve_(g_uri_get_path(uri.get()));
  if (!served) {
    log()->error("Failed to serve {}: {}", url, served.error().message());
    finish_with_error(request, G_IO_ERROR_FAILED, served.error().message());
    return;
  }

  // The body moves into the stream; WebKit reads it after this returns.
  auto* body = new std::string(std::move(served->body));
  // The GBytes owns the string and deletes it when its last reference goes; the stream's reference
  // keeps it alive after the unref below.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The served headers are appended after this, so a served Content-Type adds a second value
  // instead of replacing this one.
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  for (const auto& [name, value] : served->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quillmar::hosts::gtk
