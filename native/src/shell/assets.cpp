/*
 * Serves the embedded frontend from an AssetTable. serve_asset resolves a request path to a key,
 * decompresses its brotli body and picks a content type by extension. For HTML it also replaces
 * the nonce placeholders and adds a Content-Security-Policy built from the policy, the table's
 * hashes and the new nonces.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/csp.h"

namespace quillmar::shell {
namespace {

bool is_markup(std::string_view key) {
  return key.ends_with(".html") || key.ends_with(".htm");
}

}  // namespace

std::string resolve_asset_path(const AssetTable& table, std::string_view path) {
  std::string key(path);
  if (key.empty() || key == "/")
    key = "/index.html";
  // The slash is added so that "about" and "/about" resolve alike.
  if (key.front() != '/')
    key.insert(key.begin(), '/');
  if (table.assets.contains(key))
    return key;
  // "/about" tries "/about.html" then "/about/index.html". "/docs/" tries "/docs/.html" then
  // "/docs/index.html", with its trailing slash dropped first.
  for (const std::string_view suffix : {".html", "/index.html"}) {
    std::string candidate = key;
    if (candidate.back() == '/' && suffix.front() == '/')
      candidate.pop_back();
    candidate += suffix;
    if (table.assets.contains(candidate))
      return candidate;
  }
  // The index page is the last fallback; serve_asset fails when even it is absent.
  return "/index.html";
}

std::string content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Suffixes match case-sensitively, so "logo.PNG" gets application/octet-stream.
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension))
      return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr)
    return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  // The loop runs at least once. Each pass offers no output space, so the decoder fills its own
  // buffer, and the pass then takes that output. The loop ends on success, on error or when more
  // input is needed.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr,
                                           nullptr);
    std::size_t size = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
  }
  BrotliDecoderDestroyInstance(state);
  // Needing more input means the stream was truncated, and unread input means bytes follow a
  // complete stream; both fail.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    return std::nullopt;
  return out;
}

support::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view path) {
  ServedAsset served;
  served.path = resolve_asset_path(table, path);
  const auto it = table.assets.find(served.path);
  if (it == table.assets.end())
    return support::fail("the embedded pages have no index page");
  auto body = brotli_decompress(it->second);
  if (!body)
    return support::fail("the embedded page " + served.path + " is not a valid brotli stream");
  served.body = std::move(*body);
  served.content_type = content_type_for(served.path);
  if (is_markup(served.path)) {
    // Placeholders are replaced in this request's fresh copy, so each response gets its own nonces
    // and a header that matches them.
    const auto nonces = replace_nonce_placeholders(served.body);
    static const std::vector<std::string_view> kNoHashes;
    const auto hashes = table.page_hashes.find(served.path);
    served.headers.emplace_back(
        "Content-Security-Policy",
        page_policy(policy, table.global_hashes,
                    hashes == table.page_hashes.end() ? kNoHashes : hashes->second, nonces));
  }
  return served;
}

}  // namespace quillmar::shell
