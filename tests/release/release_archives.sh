#!/usr/bin/env bash
# The release archives of scripts/package.sh, made from this Windows build and the native build:
#   release_archives.sh SOURCE_DIR NATIVE_BUILD WIN32_BUILD VERSION
# - each archive holds exactly the files it should, SHA256SUMS matches them;
# - the zip, unpacked into an empty folder, works: its torvi-check.exe and torvi-run.exe run under
#   Wine on its demo rig against its torvi.p, and the Windows bake is the Linux archive's bake;
# - archiving the same builds again, later and under another umask, gives the same bytes.
set -uo pipefail

source=$1
native=$2
win32=$3
version=$4
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[[ -x $native/tools/torvi-run ]] || {
  echo "FAIL: $native/tools/torvi-run is missing: build the native preset first (scripts/test.sh does)" >&2
  exit 1
}

export LC_ALL=C.UTF-8
work=$(mktemp -d)
[[ -n ${TORVI_KEEP_WORK:-} ]] && echo "work: $work" || trap 'rm -rf "$work"' EXIT

archive() { bash "$source/scripts/package.sh" --archives "$native" "$win32" "$1"; }
archive "$work/first" >/dev/null 2>&1 || {
  echo "FAIL: package.sh --archives failed:" >&2
  archive "$work/first" >&2
  exit 1
}

win=torvi-$version-win32
linux=torvi-$version-linux-x86_64
zip=$work/first/$win.zip
tarball=$work/first/$linux.tar.gz

# ---- what each archive holds ----------------------------------------------------------------
rig=(examples/arm/Bulge.lwo examples/arm/Lower.lwo examples/arm/Skin.lwo examples/arm/Upper.lwo
     examples/arm/arm.json examples/arm/arm.lws)
docs=(CHANGELOG.md README.md)
expect() {
  local top=$1
  shift
  printf "$top/%s\n" "$@" | LC_ALL=C sort
}
expected_zip=$(expect "$win" INSTALL.txt "${docs[@]}" "${rig[@]}" torvi.p torvi-cache.exe \
  torvi-check.exe torvi-make-arm.exe torvi-run.exe)
expected_tar=$(expect "$linux" "${docs[@]}" "${rig[@]}" torvi.so torvi-cache torvi-check torvi-farm \
  torvi-make-arm torvi-run)
got_zip=$(unzip -Z1 "$zip" | LC_ALL=C sort)
got_tar=$(tar -tzf "$tarball" | grep -v '/$' | LC_ALL=C sort)
[[ $got_zip == "$expected_zip" ]] || fail "the zip holds:
$got_zip
and not:
$expected_zip"
[[ $got_tar == "$expected_tar" ]] || fail "the tarball holds:
$got_tar
and not:
$expected_tar"
ls "$work/first" | LC_ALL=C sort | tr '\n' ' ' | grep -qx "SHA256SUMS $linux.tar.gz $win.zip " ||
  fail "dist holds $(ls "$work/first" | tr '\n' ' ')"
(cd "$work/first" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"

# Entries are owned by root, dated at the commit, executable only where they are programs.
listing=$(tar -tvzf "$tarball" --numeric-owner)
grep -v '^-rw-r--r-- 0/0 \|^-rwxr-xr-x 0/0 \|^drwxr-xr-x 0/0 ' <<<"$listing" | grep . &&
  fail "tarball entries with other modes or owners"
for program in torvi-run torvi-check torvi-cache torvi-farm torvi-make-arm; do
  grep -q "^-rwxr-xr-x .* $linux/$program\$" <<<"$listing" || fail "$program is not executable"
done
if [[ -e $source/.git ]] && epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
  [[ $(grep -vc " $stamp " <<<"$listing") -eq 0 ]] || fail "tarball entries not dated $stamp"
fi

# ---- the zip where an artist unpacks it -----------------------------------------------------
mkdir "$work/artist" "$work/linux"
(cd "$work/artist" && unzip -q "$zip") || fail "the zip does not unpack"
(cd "$work/linux" && tar -xzf "$tarball") || fail "the tarball does not unpack"
here=$work/artist/$win
grep -q 'Copy torvi.p into' "$here/INSTALL.txt" || fail "INSTALL.txt does not tell how to install torvi.p"

cd "$here" || exit 1
got=$(wine ./torvi-run.exe --version | tr -d '\r')
[[ $got == "torvi $version"* ]] || fail "the zipped torvi-run.exe --version printed '$got'"

report=$(wine ./torvi-check.exe examples/arm/Skin.lwo examples/arm/Lower.lwo examples/arm/Bulge.lwo)
status=$?
[[ $status -eq 0 ]] || fail "the zipped torvi-check.exe on the zipped rig exited $status: $report"
linux_report=$(cd "$work/linux/$linux" &&
  ./torvi-check examples/arm/Skin.lwo examples/arm/Lower.lwo examples/arm/Bulge.lwo)
[[ $(tr -d '\r' <<<"$report") == "$linux_report" ]] ||
  fail "the zipped torvi-check.exe reports otherwise than the Linux archive's:
$report
---
$linux_report"

wine ./torvi-run.exe examples/arm/arm.lws --module torvi.p --no-progress --mdd out/mdd >/dev/null ||
  fail "the zipped torvi-run.exe could not bake the zipped arm.lws with the zipped torvi.p"
(cd "$work/linux/$linux" && ./torvi-run examples/arm/arm.lws --module ./torvi.so --no-progress \
  --mdd out/mdd >/dev/null) || fail "the Linux archive's torvi-run could not bake its arm.lws"
[[ -s out/mdd/Skin.mdd ]] || fail "the zipped torvi-run.exe wrote no out/mdd/Skin.mdd"
cmp -s out/mdd/Skin.mdd "$work/linux/$linux/out/mdd/Skin.mdd" ||
  fail "the Windows archive's bake of arm.lws differs from the Linux archive's"
cd "$work" || exit 1

# ---- the same bytes again -------------------------------------------------------------------
sleep 2  # past the zip's two-second time steps
(umask 077 && archive "$work/second" >/dev/null 2>&1) || fail "package.sh --archives failed again"
for file in "$win.zip" "$linux.tar.gz" SHA256SUMS; do
  cmp -s "$work/first/$file" "$work/second/$file" || fail "$file differs between two runs"
done

[[ $failures -eq 0 ]] || exit 1
echo "the release archives hold what they should, work where they are unpacked, and are reproducible"
