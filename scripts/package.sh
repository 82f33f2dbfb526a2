#!/usr/bin/env bash
# Makes a release in dist/: the Windows archive (torvi.p, the .exe tools, the docs and the demo rig),
# the Linux archive (torvi.so, the Linux tools, the docs and the demo rig) and their SHA256SUMS.
# Two runs from the same commit give the same bytes, in any folder and at any time: the binaries
# are built without the build's paths (the release-native and release-win32 presets), and every
# entry of the archives is sorted, owned by 0:0 with fixed modes and dated at the commit.
#   bash scripts/package.sh                              build both release presets, then archive
#   bash scripts/package.sh --archives NATIVE WIN32 DIST archive two builds made already into DIST
# SOURCE_DATE_EPOCH, when set, dates the entries; otherwise the time of the checkout's commit does.
set -euo pipefail
# The builds and the folder named on the command line are taken from where it was given.
args=()
for arg in "$@"; do [[ $arg == --* ]] && args+=("$arg") || args+=("$(realpath -m -- "$arg")"); done
set -- "${args[@]}"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/setup.sh

torvi_version() { sed -n 's/^project(torvi VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt; }

# The programs of each archive, by where they lie in their build.
TORVI_WIN32_FILES=(torvi.p tools/torvi-run.exe tools/torvi-check.exe tools/torvi-cache.exe
                   tools/torvi-make-arm.exe)
TORVI_LINUX_FILES=(torvi.so tools/torvi-run tools/torvi-check tools/torvi-cache tools/torvi-make-arm
                   tools/torvi-farm)
TORVI_ARM_SCENES=(examples/arm/arm.json examples/arm/arm.lws)

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

# The README's steps that install torvi.p into the host, as plain text.
install_text() {
  local version=$1
  printf 'Torvi %s for Windows\r\n\r\n' "$version"
  printf 'torvi.p is the plug-in module for the host: a 32-bit Windows DLL that needs nothing beside\r\n'
  printf 'it. The tools (torvi-check.exe, torvi-run.exe, torvi-cache.exe, torvi-make-arm.exe) run from\r\n'
  printf 'this folder; torvi-run.exe loads the torvi.p beside it. README.md tells the rest.\r\n\r\n'
  printf 'Installing torvi.p into LightWave\r\n\r\n'
  # The numbered steps of the README's install section; its links name the README's sections.
  sed -n '/^## Installing torvi.p into LightWave/,/^## /p' README.md |
    sed -n '/^1\. /,/^## /p' | sed '/^## /d' |
    sed -E 's/\[([^]]*)\]\(#[^)]*\)/"\1" in README.md/g; s/`//g; s/\*//g; s/$/\r/'
}

# Copies FILE to DEST with MODE (the archives keep no mode, owner or time of the build machine).
put() {
  local mode=$1 file=$2 dest=$3
  [[ -f $file ]] || fail "$file is missing (build it first)"
  mkdir -p "$(dirname "$dest")"
  install -m "$mode" "$file" "$dest"
}

# The docs and the demo rig, whose object files the Linux torvi-make-arm makes.
put_docs_and_rig() {
  local native=$1 root=$2 scene
  put 644 README.md "$root/README.md"
  put 644 CHANGELOG.md "$root/CHANGELOG.md"
  mkdir -p "$root/examples/arm"
  "$native/tools/torvi-make-arm" "$root/examples/arm" >/dev/null ||
    fail "$native/tools/torvi-make-arm could not write the demo rig's object files"
  chmod 644 "$root"/examples/arm/*
  for scene in "${TORVI_ARM_SCENES[@]}"; do put 644 "$scene" "$root/$scene"; done
}

# Every entry of ROOT dated at the epoch, directories 755.
settle() {
  local root=$1 epoch=$2
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -exec touch -h -d "@$epoch" {} +
}

make_archives() {
  local native=$1 win32=$2 dist=$3 epoch version file
  version=$(torvi_version)
  [[ -n $version ]] || fail "no project(torvi VERSION ...) in CMakeLists.txt"
  if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    epoch=$SOURCE_DATE_EPOCH
  else
    epoch=$(git log -1 --format=%ct 2>/dev/null) ||
      fail "not a git checkout: set SOURCE_DATE_EPOCH to date the archives"
  fi
  [[ $epoch =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"

  mkdir -p "$dist"
  dist=$(cd "$dist" && pwd)
  stage=$(mktemp -d)  # removed on exit, whatever failed
  trap 'rm -rf "$stage"' EXIT
  local win_name=torvi-$version-win32 linux_name=torvi-$version-linux-x86_64
  local win_root=$stage/$win_name linux_root=$stage/$linux_name

  for file in "${TORVI_WIN32_FILES[@]}"; do put 644 "$win32/$file" "$win_root/${file##*/}"; done
  install_text "$version" >"$win_root/INSTALL.txt"
  chmod 644 "$win_root/INSTALL.txt"
  put_docs_and_rig "$native" "$win_root"

  put 644 "$native/torvi.so" "$linux_root/torvi.so"
  for file in "${TORVI_LINUX_FILES[@]:1}"; do put 755 "$native/$file" "$linux_root/${file##*/}"; done
  put_docs_and_rig "$native" "$linux_root"

  settle "$win_root" "$epoch"
  settle "$linux_root" "$epoch"
  local zip=$dist/$win_name.zip tarball=$dist/$linux_name.tar.gz
  rm -f "$zip" "$tarball" "$dist/SHA256SUMS"
  # zip stores local times: UTC makes them the same on every machine; -X leaves out the owners
  # and the extra time fields, -D the directory entries.
  (cd "$stage" && find "$win_name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$zip" -@)
  (cd "$stage" && LC_ALL=C tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$epoch" -cf - "$linux_name" | gzip -n -9 >"$tarball")
  (cd "$dist" && sha256sum "${zip##*/}" "${tarball##*/}" >SHA256SUMS)
  torvi_log "release $version written to $dist:
$(cd "$dist" && ls -l "${zip##*/}" "${tarball##*/}" SHA256SUMS)"
}

# A release's binaries must not hold the folders they were built in.
check_no_build_paths() {
  local build file found=0
  for build in "$@"; do
    for file in "$build"/torvi.* "$build"/tools/torvi-*; do
      [[ -f $file && ! $file == *.d ]] || continue
      if grep -qaF "$PWD" "$file"; then
        echo "package.sh: $file holds the build's path ($PWD)" >&2
        found=1
      fi
    done
  done
  [[ $found -eq 0 ]] || fail "the binaries hold build paths: was the build made with TORVI_REPRODUCIBLE=ON?"
}

if [[ ${1:-} == --archives ]]; then
  [[ $# -eq 4 ]] || fail "usage: package.sh --archives NATIVE_BUILD WIN32_BUILD DIST"
  make_archives "$2" "$3" "$4"
  exit 0
fi
[[ $# -eq 0 ]] || fail "usage: package.sh [--archives NATIVE_BUILD WIN32_BUILD DIST]"

torvi_require_packages
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to date the release"
fi
export SOURCE_DATE_EPOCH
torvi_build release-native
torvi_build release-win32
check_no_build_paths "$PWD/build/release-native" "$PWD/build/release-win32"
make_archives build/release-native build/release-win32 dist
