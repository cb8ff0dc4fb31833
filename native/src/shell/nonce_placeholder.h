#pragma once

#include <string_view>

namespace quillmar::shell {

// Stands as the value of the nonce attribute of every style element of the embedded
// markup; each serve replaces every occurrence with a fresh number. Shared by the
// build-time embedder and the server.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLMAR_STYLE_NONCE__";

}  // namespace quillmar::shell
