#pragma once

#include <string>
#include <string_view>

namespace quillmar::support {

// "404 Not Found"; "599 <unknown status code>" for codes without a standard phrase.
std::string status_text(int status);
// The standard reason phrase, or empty.
std::string_view reason_phrase(int status);

}  // namespace quillmar::support
