#pragma once

#include <cstddef>
#include <filesystem>

namespace quillmar::testing {

// The disk under an open file fills up: every descriptor of this process that has
// `path` open is pointed at /dev/full, so that each later write through it fails with
// "No space left on device" while what was written before stays in the file. Answers
// how many descriptors were pointed there.
std::size_t fill_disk_under(const std::filesystem::path& path);

}  // namespace quillmar::testing
