#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::tools {

// The source of a function `std::span<const shell::EmbeddedFile> <function>()` that
// holds the files' bytes as constant data, in the order given.
std::string blobs_source(const std::string& function,
                         const std::vector<std::pair<std::string, std::string>>& named_bytes);

}  // namespace quillmar::tools
