#pragma once

#include <memory>

#include "platform/token_protection.h"

namespace quillmar::platform {

// The user's Secret Service (through libsecret), one item for this application.
std::shared_ptr<KeyStore> secret_service_key_store();

}  // namespace quillmar::platform
