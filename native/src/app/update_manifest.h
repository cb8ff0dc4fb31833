#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/semver.h"

namespace quillmar::app {

// The name of this build's platform in the manifest ("linux-x86_64").
std::string_view update_platform();

// One platform's package: its address and the base64 of its minisign signature file.
struct UpdatePackage {
  std::string url;
  std::string signature;
};

// The update manifest, as README.md documents it:
//   {"version": "1.6.0", "notes": "...", "pub_date": "2025-06-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// `notes` and `pub_date` may be absent or null; unknown keys are ignored.
struct UpdateManifest {
  support::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The entry for `platform`, when the manifest has one.
  std::optional<UpdatePackage> package;

  static support::Result<UpdateManifest> parse(std::string_view text, std::string_view platform);
};

}  // namespace quillmar::app
