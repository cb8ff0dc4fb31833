#pragma once

#include <filesystem>
#include <string>

namespace quillmar::platform {

// The machine's device id as sent to the backend: an application-specific hash of the
// machine id (machine-id(5) asks applications never to expose the raw value), written
// as a lower-case UUID. A fresh random UUID when the file is missing, unreadable or
// empty. Computed at every start, never stored.
std::string device_id(const std::filesystem::path& machine_id_file = "/etc/machine-id");

// The hash itself: HMAC-SHA256 keyed with the machine id over the application's own
// id, the first 16 bytes formatted as a version-4 UUID.
std::string app_specific_id(const std::string& machine_id);

}  // namespace quillmar::platform
