#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace quillmar::platform {

// The library folders listed in the text of a Steam `libraryfolders.vdf`, in file
// order: the current form (a "path" inside each numbered block) and the old one (a
// numbered key whose value is the path). Keys are matched ignoring ASCII case, as
// Steam does; relative paths are left out. Fails on text that is not a key-value file
// or nests deeper than any such file does.
support::Result<std::vector<std::filesystem::path>> parse_library_folders(std::string_view text);

// The library folders of the Steam installation at `steam_root`: the root itself, then
// those its `steamapps/libraryfolders.vdf` (or `config/libraryfolders.vdf`) lists. A
// missing, oversized or unreadable file lists nothing more.
std::vector<std::filesystem::path> steam_library_folders(const std::filesystem::path& steam_root);

}  // namespace quillmar::platform
