/*
 * Lays out test fixtures on disk: a Wine prefix whose dosdevices entries link to drive folders,
 * and files given a chosen modification time so tests can order them.
 */
#include "testing/game_folders.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quillmar::testing {

namespace fs = std::filesystem;

void make_wine_prefix(const fs::path& root, const std::map<char, fs::path>& drives) {
  fs::create_directories(root / "drive_c" / "Program Files (x86)");
  fs::create_directories(root / "drive_c" / "Program Files");
  fs::create_directories(root / "dosdevices");
  // c: links relatively to the prefix's own drive_c, while other drive letters link to the folders
  // as given.
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  for (const auto& [letter, folder] : drives) {
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, root / "dosdevices" / std::string{letter, ':'});
  }
}

fs::path write_with_time(const fs::path& path, std::string_view content, int seconds) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Checked before the time is set, so a failed write throws instead of leaving a short file
    // with a fresh time.
    if (!out)
      throw std::runtime_error("cannot write " + path.string());
  }
  // 2025-01-01 00:00:00 UTC as the origin.
  const auto origin = std::chrono::sys_seconds(std::chrono::seconds(1'735'689'600));
  // Times go through file_clock, so a file written with seconds 5 is always newer than one written
  // with seconds 3, whatever the current time.
  fs::last_write_time(path,
                      std::chrono::file_clock::from_sys(origin + std::chrono::seconds(seconds)));
  return path;
}

}  // namespace quillmar::testing
