#!/usr/bin/env bash
# The main job: builds the plug-in module for the host (build/win32/torvi.p) and for this machine
# (build/native/torvi.so), loads each in the host emulator and lists its servers, then runs the
# demo rig.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/setup.sh

torvi_require_packages
torvi_build native
torvi_build win32
torvi_wine_boot "$PWD/build/win32"

torvi_log "the native module in the emulator"
build/native/torvi-servers build/native/torvi.so
torvi_log "the Win32 module in the emulator, under Wine"
(torvi_wine_env "$PWD/build/win32" && wine build/win32/torvi-servers.exe)

# ---- demo rig (helper E) ----------------------------------------------------------------------
# ---- end of demo rig ---------------------------------------------------------------------------

torvi_log "built: build/win32/torvi.p (for the host) and build/native/torvi.so"
