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

# ---- demo rig ----------------------------------------------------------------------------------
torvi_log "the demo arm rig: its object files, a binding check, and its scene through the emulator"
tools=build/native/tools
"$tools/torvi-make-arm" examples/arm
"$tools/torvi-check" examples/arm/Skin.lwo examples/arm/Upper.lwo
"$tools/torvi-check" examples/arm/Skin.lwo examples/arm/Lower.lwo examples/arm/Bulge.lwo
rm -rf out/arm
"$tools/torvi-run" examples/arm/arm.json --module build/native/torvi.so \
  --json out/arm/frames.json --obj out/arm/obj --png out/arm/contact-sheet.png \
  --save out/arm/saved-scene.json
torvi_log "the demo arm rig in the host's scene format, through the emulator"
"$tools/torvi-run" examples/arm/arm.lws --module build/native/torvi.so \
  --mdd out/arm/mdd --pc2 out/arm/pc2 --preview out/arm/preview.html \
  --json out/arm/lws/frames.json --png out/arm/lws/contact-sheet.png --save out/arm/lws/arm.lws
torvi_log "the demo arm rig's bind report"
"$tools/torvi-check" examples/arm/arm.json --html out/arm/bind-report.html
torvi_log "demo rig written to $PWD/out/arm:
   preview.html        the run of arm.lws in 3-D: open it in a browser (double-click it, or
                       file://$PWD/out/arm/preview.html) to play, scrub and turn the skin
   bind-report.html    torvi-check's report of the whole arm scene in 3-D: each control's matched
                       points in its colour, the seam between them, the morph's moved points
   contact-sheet.png   every frame: the skin (target) as a wireframe over the upper and lower segments
   obj/Skin.NNNN.obj   the skin of each frame 0-30 with its polygons
   mdd/Skin.mdd        the skin's points of every frame of arm.lws, a point cache (pc2/Skin.pc2 the
                       same as PC2)
   frames.json         every object's rotation and points of every frame, and the messages shown
   saved-scene.json    the scene as the plug-ins saved themselves (a JSON scene torvi-run reads)
   lws/                the same rig from examples/arm/arm.lws (its elbow eased in and out): its
                       frames, contact sheet and the scene saved back"
# ---- end of demo rig ---------------------------------------------------------------------------

torvi_log "built: build/win32/torvi.p (for the host) and build/native/torvi.so"
