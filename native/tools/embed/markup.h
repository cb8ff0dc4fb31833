#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::tools {

struct PreparedMarkup {
  // The markup with the nonce attribute spliced into every style element; every other
  // byte is the input's.
  std::string markup;
  // One hash per inline script element with content, in document order.
  std::vector<std::string> inline_script_hashes;
};

// Parses the markup and prepares it for serving. Throws std::runtime_error on markup
// that cannot be prepared (a style element that already carries a nonce).
PreparedMarkup prepare_markup(std::string_view markup);

}  // namespace quillmar::tools
