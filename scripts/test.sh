#!/usr/bin/env bash
# The full test suite: installs what the machine lacks (as root), then configures, builds and
# tests the three presets: native, asan (AddressSanitizer + UndefinedBehaviorSanitizer) and win32
# (the module for the host, its tests under Wine). Exit status 0 only when every suite passes.
#   bash scripts/test.sh [PRESET...]     default: native asan win32
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/setup.sh

presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(native asan win32)

torvi_require_packages
start=$SECONDS
for preset in "${presets[@]}"; do
  torvi_build "$preset"
  [[ $preset == win32 ]] && torvi_wine_boot "$PWD/build/win32"
  torvi_log "test: $preset"
  ctest --preset "$preset"
done
torvi_log "all suites passed (${presets[*]}) in $((SECONDS - start)) s"
