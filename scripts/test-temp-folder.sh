#!/usr/bin/env bash
# The tests' temporary folder: "reset" empties it before the tests run, "check" fails
# when a test left anything in it (a test must leave nothing behind).
set -euo pipefail
mode=$1
folder=$2
case "$mode" in
  reset)
    rm -rf "$folder"
    mkdir -p "$folder"
    ;;
  check)
    left=$(find "$folder" -mindepth 1 -maxdepth 1 2>/dev/null || true)
    if [ -n "$left" ]; then
      printf 'Tests left these behind in %s:\n%s\n' "$folder" "$left"
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 reset|check FOLDER" >&2
    exit 2
    ;;
esac
