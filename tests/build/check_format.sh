#!/usr/bin/env bash
# Every C and C++ source of the project follows .clang-format.
#   check_format.sh SOURCE_DIR CLANG_FORMAT
# Lists the files that differ; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$1"
clang_format=$2
mapfile -t files < <(find base objfile registry handlers module hostsim tools tests bench fuzz \
                       -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
                       -not -path 'fuzz/corpus*' 2>/dev/null | sort)
unformatted=()
for file in "${files[@]}"; do
  if ! "$clang_format" --dry-run --Werror "$file" 2>/dev/null; then
    unformatted+=("$file")
  fi
done
echo "${#files[@]} files checked"
if [[ ${#unformatted[@]} -gt 0 ]]; then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  exit 1
fi
