#!/usr/bin/env bash
# The full test suite: installs what the machine lacks (as root), then configures, builds and
# tests the four presets: native, asan (AddressSanitizer + UndefinedBehaviorSanitizer), win32
# (the module for the host, its tests under Wine) and fuzz (the libFuzzer binaries, built with
# clang, each run briefly over its seeds). Every preset runs even when an earlier one fails; the
# exit status is 0 only when all of them pass.
#   bash scripts/test.sh [PRESET...]     default: native asan win32 fuzz
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/setup.sh

presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(native asan win32 fuzz)

torvi_require_packages
start=$SECONDS
failed=()
for preset in "${presets[@]}"; do
  preset_start=$SECONDS
  if ! torvi_build "$preset"; then
    failed+=("$preset (build)")
    continue
  fi
  if [[ $preset == win32 ]]; then
    torvi_wine_boot "$PWD/build/win32"
    # The Windows tools are checked against the Linux tools of the native build.
    [[ " ${presets[*]} " == *" native "* ]] || torvi_build native || failed+=("native (build)")
  fi
  torvi_log "test: $preset"
  ctest --preset "$preset" || failed+=("$preset (tests)")
  torvi_log "$preset: $((SECONDS - preset_start)) s"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  torvi_log "FAILED: ${failed[*]} ($((SECONDS - start)) s)"
  exit 1
fi
torvi_log "all suites passed (${presets[*]}) in $((SECONDS - start)) s"
