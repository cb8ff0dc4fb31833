/*
 * Tests for the embedding step, which prepares page markup and builds the asset table. Inline
 * scripts are hashed with their line endings normalized, style tags get a nonce placeholder
 * spliced in, and every file under the given roots becomes a table entry keyed by its path with a
 * leading slash. Script files are hashed into a global list in key order, and each page keeps the
 * hashes of its own inline scripts.
 */
#include <gtest/gtest.h>

#include "embed/asset_table.h"
#include "embed/markup.h"
#include "embed/script_hash.h"
#include "shell/nonce_placeholder.h"
#include "testing/sandbox.h"

namespace quillmar::tools {
namespace {

TEST(ScriptHashTest, LineEndingsDoNotChangeTheHash) {
  const std::string lf = "let a = 1;\nlet b = 2;\n";
  EXPECT_EQ(script_hash("let a = 1;\r\nlet b = 2;\r\n"), script_hash(lf));
  EXPECT_EQ(script_hash("let a = 1;\rlet b = 2;\r"), script_hash(lf));
  EXPECT_NE(script_hash("let a = 1;\n\nlet b = 2;\n"), script_hash(lf));
  // A lone \r and a \r\n pair each become one \n, so "\r\r\n" gives two newlines and "\n\r" also
  // gives two.
  EXPECT_EQ(normalize_line_endings("a\r\r\nb\n\rc"), "a\n\nb\n\nc");
  // The known digest of an empty text.
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // The length is 7 for the sha256- prefix, plus 2 quotes, plus 44 base64 characters for a 32-byte
  // digest, which makes 53.
  EXPECT_EQ(script_hash(lf).size(), 53u);
}

TEST(MarkupTest, HashesInlineScriptsAndSplicesStyleNonces) {
  const std::string markup =
      "<!DOCTYPE html>\n<HTML><head>\n<Style media=\"screen\">b{}</Style>\n"
      "<script src=\"a.js\"></script>\n<script>one()</script><script></script>\n"
      "</head><body data-x='&amp;'>\n<script type=\"module\">\ntwo()\r\n</script>"
      "<p>text &lt; kept</p><style>i{}</style></body></HTML>\n";
  const auto prepared = prepare_markup(markup);
  // The external script and the empty inline script give no hash. The module script's \r\n does
  // not change its hash.
  EXPECT_EQ(prepared.inline_script_hashes,
            (std::vector<std::string>{script_hash("one()"), script_hash("\ntwo()\n")}));
  const std::string nonce = " nonce=\"" + std::string(shell::kStyleNoncePlaceholder) + "\"";
  std::string expected = markup;
  // The offset 6 is the length of "<style" or "<Style", so the nonce attribute lands right after
  // the tag name, before any existing attributes.
  expected.insert(expected.find("<style>i{}") + 6, nonce);
  expected.insert(expected.find("<Style media") + 6, nonce);
  // Every byte outside the two splices is the input's (case, entities, spacing).
  EXPECT_EQ(prepared.markup, expected);
}

TEST(MarkupTest, AStyleWithANonceOfItsOwnIsRefused) {
  EXPECT_THROW(prepare_markup("<style nonce=\"x\"></style>"), std::runtime_error);
}

// Keys from both roots merge into one sorted table. Only .js files feed global_hashes, each with
// line endings normalized ("b()\r\n" hashes like "b()\n").
TEST(AssetTableTest, EveryFileBecomesAnEntryAndScriptFilesAreHashedInKeyOrder) {
  testing::Sandbox pages;
  pages.write("b.js", "b()\r\n");
  pages.write("a.js", "a()\n");
  pages.write("page.html", "<script>x()</script>");
  pages.write("sub/c.css", "c{}");
  testing::Sandbox more;
  more.write("fixture.js", "f()");
  const auto table = prepare_table({pages.path(), more.path()});
  std::vector<std::string> keys;
  for (const auto& [key, asset] : table.assets)
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/a.js", "/b.js", "/fixture.js", "/page.html",
                                            "/sub/c.css"}));
  EXPECT_EQ(
      table.global_hashes,
      (std::vector<std::string>{script_hash("a()\n"), script_hash("b()\n"), script_hash("f()")}));
  EXPECT_EQ(table.assets.at("/page.html").page_hashes,
            std::vector<std::string>{script_hash("x()")});

  testing::Sandbox clash;
  clash.write("a.js", "other");
  // The same key coming from two roots is an error, not an override.
  EXPECT_THROW(prepare_table({pages.path(), clash.path()}), std::runtime_error);
}

}  // namespace
}  // namespace quillmar::tools
