#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test suite. Fails on the first
# failing suite.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh
else
  sudo scripts/install-deps.sh
fi
scripts/build.sh -DQUILLMAR_BUILD_TESTS=ON -DQUILLMAR_BUILD_GTK=ON

# Unit and integration suites (GoogleTest through CTest), all but those that need a
# display.
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300 -LE gtk

# The desktop host's suites (label "gtk") on a virtual X server, with a session bus of
# their own that carries no notification service or tray.
xvfb-run -a dbus-run-session -- \
  ctest --test-dir build --output-on-failure --parallel 4 --timeout 300 -L gtk

# Browser tests: Debian's Chromium, driven by playwright-core, against the headless
# host (tests/e2e). No browser is downloaded.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(cd tests/e2e && npm ci --no-audit --no-fund && npm test)
