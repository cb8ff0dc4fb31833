#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/environment.h"

// Wine prefixes, in place of the Windows drives the game is installed on: a Windows
// path such as "D:\World of Warcraft" is looked up inside each prefix, its drive
// letter mapped through the prefix's `dosdevices`.
namespace quillmar::platform {

// A folder holding "drive_c" or "dosdevices".
bool is_wine_prefix(const std::filesystem::path& folder);

// Every Wine prefix of the user, each once (by its real path, symlinks resolved), in
// this order: $WINEPREFIX; ~/.wine; Lutris' game folders ~/Games/*; Steam's Proton
// prefixes steamapps/compatdata/*/pfx in every library folder of each Steam
// installation ($XDG_DATA_HOME/Steam, ~/.steam/steam, ~/.steam/root, the Flatpak one);
// Bottles' bottles (native and Flatpak); Heroic's ~/Games/Heroic/Prefixes/* and
// .../Prefixes/default/*. Folders of one kind in byte order of their names. HOME,
// XDG_DATA_HOME and WINEPREFIX come from `env`; relative values are ignored.
std::vector<std::filesystem::path> find_wine_prefixes(const EnvLookup& env);

// True for "X:" alone or followed by '\' or '/' (any drive letter).
bool is_windows_path(std::string_view text);

// The real Linux path (symlinks resolved) of an existing entry named by a Windows path
// inside `prefix`: the drive through `dosdevices/<letter>:` (C: also through
// `drive_c`), then each component as Wine finds it, exactly or else ignoring ASCII
// case. nullopt when the text is no Windows path or the entry is not there.
std::optional<std::filesystem::path> resolve_windows_path(const std::filesystem::path& prefix,
                                                          std::string_view windows_path);

}  // namespace quillmar::platform
