#!/usr/bin/env bash
# Installs what the program needs, builds it and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh
else
  sudo scripts/install-deps.sh
fi
scripts/build.sh -DQUILLMAR_BUILD_TESTS=OFF
exec build/native/src/hosts/gtk/quillmar "$@"
