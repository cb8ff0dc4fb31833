#pragma once

#include <span>
#include <string_view>

#include "shell/assets.h"

namespace quillmar::shell {

// A file compiled into the program as constant data.
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// Generated at build time into the build folder (see native/tools).
// The ten page scripts, in the order the shell adds them to every page.
std::span<const EmbeddedFile> page_script_files();
// "permissions.json" (the manifests) and "capability.json".
std::span<const EmbeddedFile> permission_files();
// "icon.rgba": the default window icon, 256 x 256 8-bit RGBA pixels.
std::span<const EmbeddedFile> default_icon_files();
// The embedded pages; the program and the test pages each link their own table.
AssetTable embedded_asset_table();

// The data of a named file of a set; throws std::out_of_range when it is missing.
std::string_view embedded_file(std::span<const EmbeddedFile> files, std::string_view name);

}  // namespace quillmar::shell
