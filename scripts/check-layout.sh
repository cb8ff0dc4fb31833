#!/usr/bin/env bash
# Checks the source layout: includes point down the layers, and every source file has a
# header of its own name unless it only holds a `main` or a test. Prints each breach.
set -euo pipefail
cd "$(dirname "$0")/../native"

# Each folder of src/ and the folders it must not include (those above it).
declare -A above=(
  [support]="platform model shell backend upload watcher app hosts"
  [platform]="model shell backend upload watcher app hosts"
  [model]="shell backend upload watcher app hosts"
  [shell]="model backend upload watcher app hosts"
  [backend]="upload watcher app hosts"
  [upload]="watcher app hosts"
  [watcher]="app hosts"
  [app]="hosts"
)

status=0
for folder in "${!above[@]}"; do
  [ -d "src/$folder" ] || continue
  for target in ${above[$folder]}; do
    if hits=$(grep -rn --include='*.h' --include='*.cpp' "^#include \"$target/" "src/$folder"); then
      printf 'src/%s includes %s/, which sits above it:\n%s\n' "$folder" "$target" "$hits"
      status=1
    fi
  done
done

while IFS= read -r -d '' source; do
  [ -f "${source%.cpp}.h" ] && continue
  grep -qE '^int main\(|^(TEST|TEST_F|TEST_P)\(' "$source" && continue
  printf '%s has no header of its own name\n' "$source"
  status=1
done < <(find src tools tests/testing -name '*.cpp' -print0)

exit "$status"
