#!/usr/bin/env bash
# Every layer depends one way: each folder includes headers of its own layer and the ones below
# it, nothing above.
#   check_layers.sh SOURCE_DIR
#
# The plug-in: base, settings, objfile, registry, handlers, module (bottom to top); none of them
# includes the emulator, the tools or the tests.
#
# The tools and the emulator, bottom to top (folders on one line are one layer):
#   tools/common                files, text, Vec3
#   tools/scene                 the scene model: objects, plug-ins, motion, hierarchy
#   tools/formats tools/cache   the file formats: scenes (JSON, .lws), object files, point caches
#   hostsim                     the host emulator, which evaluates the scene's motion model
#   tools/run                   a scene through the emulator, frames handed to sinks
#   tools/outputs               the outputs a run writes
#   tools/jobs tools/farm       a run in chunk processes (--jobs), and on a farm (torvi-farm)
#   tools/check                 torvi-check's reader, checks and findings
#   tools/apps                  the programs
# Each may also include the plug-in's headers that answer for the plug-in (base, settings,
# objfile, registry), never its handlers or module; tools/apps may include the object-file writer
# of tests/support. A folder under tools/ that no layer names fails the check.
set -euo pipefail
cd "$1"
failures=0

# folder_of INCLUDE: the folder an include names (two levels under tools/ and tests/).
folder_of() {
  case $1 in
    tools/* | tests/*) echo "${1%/*}" | cut -d/ -f1-2 ;;
    *) echo "${1%%/*}" ;;
  esac
}

# check LAYER_NAME FOLDER ALLOWED...: every include of FOLDER's files names an allowed folder.
check() {
  local layer=$1 folder=$2
  shift 2
  local file line include target a ok
  while IFS=: read -r file line include; do
    target=$(folder_of "$include")
    ok=0
    for a in "$@"; do [[ $target == "$a" ]] && ok=1; done
    if [[ $ok -eq 0 ]]; then
      echo "$file:$line: $layer includes \"$include\"" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rnoE '^#include "[^"]+"' "$folder" --include='*.h' --include='*.cpp' --include='*.c' |
             sed -E 's/#include "([^"]+)"/\1/')
}

plugin=(base settings objfile registry handlers module)
for ((level = 0; level < ${#plugin[@]}; ++level)); do
  check "${plugin[level]}" "${plugin[level]}" "${plugin[@]:0:level+1}"
done

tools=("tools/common" "tools/scene" "tools/formats tools/cache" "hostsim" "tools/run"
       "tools/outputs" "tools/jobs tools/farm" "tools/check" "tools/apps")
answering=(base settings objfile registry)
allowed=("${answering[@]}")
named=()
for layer in "${tools[@]}"; do
  read -ra folders <<< "$layer"
  allowed+=("${folders[@]}")
  named+=("${folders[@]}")
  for folder in "${folders[@]}"; do
    extra=()
    [[ $folder == tools/apps ]] && extra=(tests/support)
    check "$folder" "$folder" "${allowed[@]}" "${extra[@]}"
  done
done

for folder in tools/*/; do
  folder=${folder%/}
  known=0
  for n in "${named[@]}"; do [[ $folder == "$n" ]] && known=1; done
  if [[ $known -eq 0 ]]; then
    echo "$folder: no layer names this folder (add it to check_layers.sh)" >&2
    failures=$((failures + 1))
  fi
done

echo "${#plugin[@]} plug-in layers and ${#tools[@]} layers of the tools and the emulator checked"
exit $((failures > 0))
