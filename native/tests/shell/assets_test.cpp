/*
 * Tests the serving of embedded web assets: how a request path maps to a table key, which content
 * type each extension gets, and how HTML pages are sent with a Content-Security-Policy. That
 * policy is built from script hashes and per-response style nonces. FixtureTable runs the
 * embedder's prepare_table over files written into a sandbox, compresses each body with brotli and
 * assembles an AssetTable. This way serve_asset works on the layout the embedder produces. Broken
 * tables and a direct page_policy call cover the error and policy-building paths.
 */
#include "shell/assets.h"

#include <regex>

#include <gtest/gtest.h>

#include "embed/asset_table.h"
#include "shell/context.h"
#include "shell/csp.h"
#include "shell/nonce_placeholder.h"
#include "testing/sandbox.h"

namespace quillmar::shell {
namespace {

// A table made by the embedder from files written into a sandbox; keeps the bodies.
struct FixtureTable {
  // Compressed bodies by key. The fixture keeps them, while the sandbox that held the source files
  // goes out of scope when the constructor returns.
  std::map<std::string, std::string> compressed;
  // Holds the global hashes first, then each asset's page hashes in the order prepared.assets is
  // walked. The table's hash lists are filled from this layout.
  std::vector<std::string> hashes;
  AssetTable table;

  explicit FixtureTable(const std::map<std::string, std::string>& files) {
    testing::Sandbox sandbox;
    for (const auto& [path, body] : files)
      sandbox.write(path, body);
    const auto prepared = tools::prepare_table({sandbox.path()});
    for (const auto& [key, asset] : prepared.assets)
      compressed[key] = tools::brotli_compress(asset.body);
    // Every append happens before any view is taken, because a push_back that reallocated would
    // leave earlier views pointing at freed storage.
    hashes = prepared.global_hashes;
    for (const auto& [key, asset] : prepared.assets) {
      table.assets.emplace(key, compressed[key]);
      for (const auto& hash : asset.page_hashes)
        hashes.push_back(hash);
    }
    // Views into `hashes`, which no longer grows.
    std::size_t at = 0;
    for (; at < prepared.global_hashes.size(); ++at)
      table.global_hashes.push_back(hashes[at]);
    // Walks prepared.assets in the same order as the appending loop, so `at` picks up each asset's
    // hashes exactly where they were stored. For example, with two global hashes the first page
    // hash sits at index 2.
    for (const auto& [key, asset] : prepared.assets) {
      for (std::size_t i = 0; i < asset.page_hashes.size(); ++i)
        table.page_hashes[key].push_back(hashes[at++]);
    }
  }
};

// index.html has an inline style and an inline script, overlay.html has only an external script,
// and upload.html has inline styles, a style attribute and an inline script with a CRLF break.
// logo.png is built with an explicit length of 16 so that its embedded NUL bytes are kept.
const std::map<std::string, std::string> kPages = {
    {"index.html",
     "<!DOCTYPE html><html><head><style>body{margin:0}</style></head>"
     "<body><script>window.location.href = 'overlay.html';</script></body></html>"},
    {"overlay.html", "<html><head><script src=\"overlay.js\"></script></head><body></body></html>"},
    {"overlay.js", "console.log('overlay');\n"},
    {"settings.html",
     "<html><body><script type=\"module\" src=\"settings.js\"></script></body></html>"},
    {"settings.js", "console.log('settings');\n"},
    {"upload.html",
     "<html><head><style>.a{}</style></head><body><div style=\"color:red\"></div>"
     "<script>let a = 1;\r\nlet b = 2;</script><style>.b{}</style></body></html>"},
    {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16)},
    {"nested/index.html", "<html><body>nested</body></html>"},
};

TEST(AssetPathTest, ResolvesWithTheFallbacks) {
  FixtureTable fixture(kPages);
  // A missing leading slash is added, and "" or "/" gives the index. An extensionless name tries
  // .html and a folder tries its index.html. Anything unknown, including a ".." escape, falls back
  // to /index.html.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/settings", "/settings.html"},
      {"/settings.html", "/settings.html"},
      {"settings", "/settings.html"},
      {"/nope", "/index.html"},
      {"/logo.png", "/logo.png"},
      {"/nested", "/nested/index.html"},
      {"/nested/", "/nested/index.html"},
      {"/a/b/c/unknown.js", "/index.html"},
      {"/../overlay.js", "/index.html"},
  };
  for (const auto& [path, key] : cases)
    EXPECT_EQ(resolve_asset_path(fixture.table, path), key) << path;
}

TEST(AssetContentTypeTest, NamesTheTypeByExtension) {
  EXPECT_EQ(content_type_for("/a.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/logo.png"), "image/png");
  EXPECT_EQ(content_type_for("/a.bin"), "application/octet-stream");
}

std::string header(const ServedAsset& served, const std::string& name) {
  for (const auto& [key, value] : served.headers) {
    if (key == name)
      return value;
  }
  return "<none>";
}

TEST(AssetServeTest, SendsEachPageWithItsPolicy) {
  FixtureTable fixture(kPages);
  // This page set yields exactly two global hashes. The policy check joins them with a single
  // space.
  ASSERT_EQ(fixture.table.global_hashes.size(), 2u);
  const std::string global = std::string(fixture.table.global_hashes[0]) + " " +
                             std::string(fixture.table.global_hashes[1]);

  auto overlay = serve_asset(fixture.table, kSecurityPolicy, "/overlay.html");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->body, kPages.at("overlay.html"));
  EXPECT_EQ(overlay->content_type, "text/html; charset=utf-8");
  const std::string policy = header(*overlay, "Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self' " + global + "; style-src 'self' 'unsafe-inline';"),
            std::string::npos)
      << policy;
  // overlay.html has no inline style, so its policy carries neither nonces nor a style-src-attr
  // rule.
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
  EXPECT_EQ(policy.find("style-src-attr"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self' https://quillmar.app"), std::string::npos);

  auto upload = serve_asset(fixture.table, kSecurityPolicy, "/upload.html");
  ASSERT_TRUE(upload);
  ASSERT_EQ(fixture.table.page_hashes.at("/upload.html").size(), 1u);
  const std::string page_hash(fixture.table.page_hashes.at("/upload.html")[0]);
  const std::string upload_policy = header(*upload, "Content-Security-Policy");
  std::smatch nonces;
  // One nonce is expected for each <style> element in upload.html, and each nonce is written in
  // decimal digits.
  const std::regex two_nonces(
      "style-src 'self' 'unsafe-inline' 'nonce-([0-9]+)' 'nonce-([0-9]+)';");
  ASSERT_TRUE(std::regex_search(upload_policy, nonces, two_nonces)) << upload_policy;
  EXPECT_NE(upload_policy.find("script-src 'self' " + global + " " + page_hash + ";"),
            std::string::npos);
  // The style attribute in upload.html is covered by the style-src-attr rule at the very end of
  // the policy.
  EXPECT_TRUE(upload_policy.ends_with("; style-src-attr 'unsafe-inline'"));
  // Each placeholder became its own number, in order.
  EXPECT_EQ(upload->body.find(kStyleNoncePlaceholder), std::string::npos);
  const auto first = upload->body.find("<style nonce=\"" + nonces[1].str() + "\">.a{}");
  const auto second = upload->body.find("<style nonce=\"" + nonces[2].str() + "\">.b{}");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);

  // Each serve makes fresh nonces, so a second response has a different policy and does not reuse
  // the first number.
  auto again = serve_asset(fixture.table, kSecurityPolicy, "/upload.html");
  ASSERT_TRUE(again);
  EXPECT_NE(header(*again, "Content-Security-Policy"), upload_policy);
  EXPECT_EQ(again->body.find(nonces[1].str()), std::string::npos);
}

TEST(AssetServeTest, NonMarkupGoesOutAsIsWithoutAPolicy) {
  FixtureTable fixture(kPages);
  auto logo = serve_asset(fixture.table, kSecurityPolicy, "/logo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->body, kPages.at("logo.png"));
  EXPECT_EQ(logo->content_type, "image/png");
  // Only HTML gets a policy header; the image and the script carry no headers at all.
  EXPECT_TRUE(logo->headers.empty());

  auto script = serve_asset(fixture.table, kSecurityPolicy, "/overlay.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_TRUE(script->headers.empty());

  auto fallback = serve_asset(fixture.table, kSecurityPolicy, "/nope");
  ASSERT_TRUE(fallback);
  // An unknown path serves the index body and reports the key it actually served.
  EXPECT_EQ(fallback->path, "/index.html");
  EXPECT_NE(fallback->body.find("window.location.href = 'overlay.html';"), std::string::npos);
}

TEST(AssetServeTest, ABrokenTableIsAnError) {
  AssetTable empty;
  // An empty table has not even /index.html to fall back to, so serving fails.
  EXPECT_FALSE(serve_asset(empty, kSecurityPolicy, "/"));
  AssetTable broken;
  broken.assets.emplace("/index.html", "not brotli at all");
  auto served = serve_asset(broken, kSecurityPolicy, "/");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(), "the embedded page /index.html is not a valid brotli stream");
  // A truncated stream is refused too.
  const std::string full = tools::brotli_compress(std::string(5000, 'x') + "end");
  EXPECT_TRUE(brotli_decompress(full));
  // Cutting the last two bytes off a valid stream leaves an incomplete stream, and
  // brotli_decompress refuses it.
  EXPECT_FALSE(brotli_decompress(std::string_view(full).substr(0, full.size() - 2)));
}

TEST(PolicyTest, AddsSelfWhereTheRuleLacksIt) {
  // 'self' is appended after the rule's own sources, followed by the global hashes, then the page
  // hashes, then each nonce as 'nonce-N'. default-src is left unchanged. With the one nonce given
  // here, style-src-attr 'unsafe-inline' is added at the end.
  const std::string policy =
      page_policy("default-src 'none'; script-src https://x; style-src 'unsafe-inline'",
                  {"'sha256-A'"}, {"'sha256-B'"}, {7});
  EXPECT_EQ(policy,
            "default-src 'none'; script-src https://x 'self' 'sha256-A' 'sha256-B'; "
            "style-src 'unsafe-inline' 'self' 'nonce-7'; style-src-attr 'unsafe-inline'");
}

}  // namespace
}  // namespace quillmar::shell
