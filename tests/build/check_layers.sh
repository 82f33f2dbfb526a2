#!/usr/bin/env bash
# The plug-in's layers depend one way: each folder includes headers of its own layer and the ones
# below it, and none includes the host emulator, the tools or the tests.
#   check_layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
layers=(base settings objfile registry handlers module)  # bottom to top
failures=0
for ((level = 0; level < ${#layers[@]}; ++level)); do
  layer=${layers[level]}
  allowed=("${layers[@]:0:level+1}")
  while IFS=: read -r file line include; do
    folder=${include%%/*}
    ok=0
    for a in "${allowed[@]}"; do [[ $folder == "$a" ]] && ok=1; done
    if [[ $ok -eq 0 ]]; then
      echo "$file:$line: $layer includes \"$include\"" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -rnoE '^#include "[^"]+"' "$layer" | sed -E 's/#include "([^"]+)"/\1/')
done
echo "${#layers[@]} layers checked"
exit $((failures > 0))
