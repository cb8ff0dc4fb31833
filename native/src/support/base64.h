#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::support {

// Standard base64 with padding.
std::string encode_base64(std::string_view bytes);

// Decodes standard base64 (with padding); line breaks are ignored, anything else that
// is not base64 is an error.
Result<std::string> decode_base64(std::string_view text);

}  // namespace quillmar::support
