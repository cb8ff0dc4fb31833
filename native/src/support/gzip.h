#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::support {

// One gzip member of the whole input at level 6, built in memory. The result holds no
// spare capacity. Its only failure is "Failed to finish gzip compression".
Result<std::string> gzip_bytes(std::string_view data);

}  // namespace quillmar::support
