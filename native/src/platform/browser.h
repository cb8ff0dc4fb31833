#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/error.h"

namespace quillmar::platform {

// Opens a URL in the user's default browser; replaceable so that tests can play the
// browser.
using BrowserOpener = std::function<support::Result<void>(const std::string& url)>;

// Runs `xdg-open` with the URL as its one argument (never through a shell). Fails when
// it cannot be started, or ends within `grace` with another status than 0. Where no
// desktop is detected, xdg-open runs the browser in the foreground for the browser's
// whole life: still running after `grace`, it has started the browser, and it is left
// to run (a thread of its own reaps it when it ends).
support::Result<void> open_in_browser(const std::string& url,
                                      std::chrono::milliseconds grace = std::chrono::seconds(2));

}  // namespace quillmar::platform
