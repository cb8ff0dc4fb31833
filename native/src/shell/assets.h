#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace quillmar::shell {

// The embedded pages: bodies as brotli streams in constant data, keyed by path below
// the frontend folder with a leading "/", and the script hashes computed when the
// program was built. Read-only for the life of the process.
struct AssetTable {
  std::map<std::string, std::string_view, std::less<>> assets;
  // One hash per script file, in key order; applies to every page.
  std::vector<std::string_view> global_hashes;
  // Per markup page: one hash per inline script with content, in document order.
  std::map<std::string, std::vector<std::string_view>, std::less<>> page_hashes;
};

// One answer to a request for an asset.
struct ServedAsset {
  std::string path;  // the key that was served, after the fallbacks
  std::string body;
  std::string content_type;
  // "Content-Security-Policy" for markup pages; no headers otherwise.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The key a request path resolves to: "" and "/" stand for index.html; an unknown path
// is tried with ".html" and then "/index.html" appended; everything else ends on
// "/index.html". Query and fragment are the caller's to strip.
std::string resolve_asset_path(const AssetTable& table, std::string_view path);

// The content type by the key's extension; JavaScript (modules too) gets a JavaScript
// type, markup a UTF-8 text type.
std::string content_type_for(std::string_view key);

// Serves a request: resolves the path, decompresses a fresh copy of the body and, for
// markup, builds the policy from `policy` with the hashes and fresh style nonces.
// Fails only when the table has no index page or a body does not decompress.
support::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view policy,
                                         std::string_view path);

// Decompresses one brotli stream; nullopt when it is not a complete valid stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace quillmar::shell
