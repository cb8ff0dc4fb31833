#pragma once

#include <filesystem>
#include <map>
#include <string_view>

namespace quillmar::testing {

// Makes a Wine prefix at `root`: drive_c with its Program Files folders, dosdevices
// with c: linked to ../drive_c as Wine links it, and each further drive letter linked
// to its folder (made when missing).
void make_wine_prefix(const std::filesystem::path& root,
                      const std::map<char, std::filesystem::path>& drives = {});

// Writes a file (making its folders) and sets its modification time to `seconds`
// after a fixed moment, so that tests order logs without waiting.
std::filesystem::path write_with_time(const std::filesystem::path& path, std::string_view content,
                                      int seconds);

}  // namespace quillmar::testing
