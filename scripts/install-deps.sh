#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Non-interactive and idempotent; run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libspdlog-dev
  zlib1g-dev libbrotli-dev libsodium-dev libgumbo-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  # The pages' symbols that DejaVu lacks (the pause sign) and the colour warning sign.
  fonts-noto-color-emoji
  xvfb xauth x11-utils dbus-x11
  chromium minisign
  time
)

# Node.js drives the browser tests; a machine may already carry its own build
# (which conflicts with Debian's npm package), so only add Debian's when absent.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All system packages are installed."
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
