#pragma once

#include <filesystem>

#include "platform/environment.h"
#include "support/error.h"

namespace quillmar::platform {

// The per-user application-data folder: $XDG_DATA_HOME/com.quillmar.desktop, where
// XDG_DATA_HOME defaults to ~/.local/share (a relative value is ignored, as the XDG
// base-directory rules ask). Only names the folder; fails without a home folder.
support::Result<std::filesystem::path> app_data_dir(const EnvLookup& env = process_env);

// The per-user data folder: $XDG_DATA_HOME, defaulting to ~/.local/share (a relative
// value is ignored). Only names the folder; fails without a home folder.
support::Result<std::filesystem::path> data_home(const EnvLookup& env = process_env);

// The per-user configuration folder: $XDG_CONFIG_HOME, defaulting to ~/.config (a
// relative value is ignored). Only names the folder; fails without a home folder.
support::Result<std::filesystem::path> config_home(const EnvLookup& env = process_env);

// The folder temporary files go under: $TMPDIR when it holds an absolute path, else /tmp.
std::filesystem::path temp_base(const EnvLookup& env = process_env);

}  // namespace quillmar::platform
