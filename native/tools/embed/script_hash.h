#pragma once

#include <string>
#include <string_view>

namespace quillmar::tools {

// CR LF pairs and lone CRs become LF, so a script's line endings never change its hash.
std::string normalize_line_endings(std::string_view text);

// The policy source of a script: 'sha256-<base64 of the SHA-256 of the normalised text>'.
std::string script_hash(std::string_view script_text);

}  // namespace quillmar::tools
