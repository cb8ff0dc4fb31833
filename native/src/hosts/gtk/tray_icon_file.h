#pragma once

#include <filesystem>
#include <string>

#include "shell/shell.h"
#include "support/error.h"

namespace quillmar::hosts::gtk {

// AppIndicator takes an icon by name from a folder, not as pixels: the icon is written
// once as "<folder>/<name>.png" (the folder made private) and shown by that name.
struct TrayIconFile {
  std::filesystem::path folder;
  std::string name;
};

support::Result<TrayIconFile> write_tray_icon(const shell::Icon& icon,
                                              const std::filesystem::path& folder);

}  // namespace quillmar::hosts::gtk
