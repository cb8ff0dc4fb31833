#pragma once

#include <functional>
#include <string>

#include "support/error.h"

namespace quillmar::platform {

// Opens a URL in the user's default browser; replaceable so that tests can play the
// browser.
using BrowserOpener = std::function<support::Result<void>(const std::string& url)>;

// Runs `xdg-open` with the URL as its one argument (never through a shell) and waits
// for it to end; fails when it cannot be started or ends with another status than 0.
support::Result<void> open_in_browser(const std::string& url);

}  // namespace quillmar::platform
