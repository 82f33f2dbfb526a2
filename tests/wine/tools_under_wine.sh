#!/usr/bin/env bash
# The Windows tools under Wine against the Linux tools of the native build, on the demo rig:
#   tools_under_wine.sh WIN_TOOLS_DIR TORVI_P NATIVE_BUILD SOURCE_DIR VERSION
# Each case runs both and compares: torvi-make-arm's object files, torvi-run's outputs (point
# caches, OBJ, JSON, the saved scene), torvi-cache's joins of chunks and torvi-check's report and
# exit status are the same bytes.
# Then the rig as saved on Windows (CRLF, backslashes, drive-letter paths, objects in Objects\,
# the scene in Scenes\), in a folder with a space and non-ASCII characters in its name, bakes the
# same caches; --version and the missing contact sheet say what they should.
set -uo pipefail

win=$1
module=$2
native=$3
source=$4
version=$5
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in "$native/tools/torvi-run" "$native/tools/torvi-check" "$native/tools/torvi-cache" \
  "$native/tools/torvi-make-arm" "$native/torvi.so"; do
  [[ -x $tool || -f $tool ]] || {
    echo "FAIL: $tool is missing: build the native preset first (scripts/test.sh does)" >&2
    exit 1
  }
done

# Wine turns the arguments into wide characters by the locale's character set.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
[[ -n ${TORVI_KEEP_WORK:-} ]] && echo "work: $work" || trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

wrun() { wine "$win/torvi-run.exe" "$@"; }
wcheck() { wine "$win/torvi-check.exe" "$@"; }
nrun() { "$native/tools/torvi-run" --module "$native/torvi.so" --no-progress "$@"; }
ncheck() { "$native/tools/torvi-check" "$@"; }

# Two trees of files are the same bytes, names included.
same_tree() {
  local what=$1 a=$2 b=$3
  if ! diff -r "$a" "$b" >/dev/null; then
    fail "$what: $a and $b differ: $(diff -rq "$a" "$b" | head -3 | tr '\n' ' ')"
  else
    echo "same: $what"
  fi
}

# ---- --version ------------------------------------------------------------------------------
# The release, and the checkout's `git describe` when the sources are one.
expected="torvi $version"
if [[ -e $source/.git ]] && described=$(git -C "$source" describe --always --dirty --abbrev=12 2>/dev/null); then
  expected+=" ($described)"
fi
for tool in torvi-run torvi-check torvi-cache torvi-make-arm; do
  got=$(wine "$win/$tool.exe" --version | tr -d '\r')
  [[ $got == "$expected" ]] || fail "$tool.exe --version printed '$got', not '$expected'"
done
got=$(ncheck --version)
[[ $got == "torvi $version"* ]] || fail "the Linux torvi-check --version printed '$got'"

# ---- the demo rig's objects -------------------------------------------------------------------
"$native/tools/torvi-make-arm" linux/arm || fail "torvi-make-arm failed"
wine "$win/torvi-make-arm.exe" windows/arm || fail "torvi-make-arm.exe failed"
same_tree "torvi-make-arm's object files" linux/arm windows/arm
cp "$source/examples/arm/arm.json" "$source/examples/arm/arm.lws" linux/arm/
cp "$source/examples/arm/arm.json" "$source/examples/arm/arm.lws" windows/arm/

# ---- torvi-run: every output but the contact sheet, from both scenes ---------------------------
for scene in arm.lws arm.json; do
  outputs=(--mdd out/$scene/mdd --pc2 out/$scene/pc2 --obj out/$scene/obj --json out/$scene/frames.json
           --save out/$scene/saved)
  (cd linux && nrun arm/$scene "${outputs[@]}") || fail "torvi-run $scene failed"
  # The module beside the program, found without --module.
  (cd windows && wrun arm/$scene "${outputs[@]}") || fail "torvi-run.exe $scene failed"
  same_tree "torvi-run's outputs of $scene" linux/out/$scene windows/out/$scene
done
(cd windows && wrun arm/arm.lws --module "$module" --mdd again) || fail "torvi-run.exe --module failed"
cmp -s windows/again/Skin.mdd linux/out/arm.lws/mdd/Skin.mdd ||
  fail "torvi-run.exe --module $module baked another cache"

# ---- torvi-cache: a farm's chunks joined, byte for byte the one run's ---------------------------
for side in linux windows; do
  if [[ $side == linux ]]; then runner=nrun; cache=("$native/tools/torvi-cache"); else
    runner=wrun; cache=(wine "$win/torvi-cache.exe"); fi
  for chunk in 21-30 0-9 10-20; do
    (cd $side && $runner arm/arm.lws --frames $chunk --mdd chunks/${chunk%-*} --pc2 chunks/${chunk%-*}) ||
      fail "$side: torvi-run --frames $chunk failed"
  done
  for format in mdd pc2; do
    (cd $side && "${cache[@]}" join joined.$format chunks/21/Skin.$format chunks/0/Skin.$format \
      chunks/10/Skin.$format) || fail "$side: torvi-cache join of the $format chunks failed"
    cmp -s $side/joined.$format linux/out/arm.lws/$format/Skin.$format ||
      fail "$side: the joined $format chunks are not the one run's cache"
  done
done
linux_info=$(cd linux && "$native/tools/torvi-cache" info --json joined.mdd)
windows_info=$(cd windows && wine "$win/torvi-cache.exe" info --json joined.mdd | tr -d '\r')
[[ $linux_info == "$windows_info" ]] || fail "torvi-cache info: the reports differ"

# ---- torvi-check: the same report and exit status ---------------------------------------------
check_cases=(
  "arm/Skin.lwo arm/Lower.lwo arm/Bulge.lwo"
  "--list 2 arm/Upper.lwo arm/Lower.lwo"
  "--json arm/Skin.lwo arm/Upper.lwo"
  "--points arm/Bulge.lwo"
  "arm/arm.lws"
  "--json arm/arm.json"
  "--order Skin,Bulge,Upper,Lower arm/arm.json"
  "arm/Skin.lwo arm/missing.lwo"
)
for case in "${check_cases[@]}"; do
  read -ra arguments <<<"$case"
  linux_report=$(cd linux && ncheck "${arguments[@]}" 2>/dev/null)
  linux_status=$?
  windows_report=$(cd windows && wcheck "${arguments[@]}" 2>/dev/null | tr -d '\r')
  windows_status=${PIPESTATUS[0]}
  [[ $linux_status == "$windows_status" ]] ||
    fail "torvi-check $case: exit $linux_status on Linux, $windows_status on Windows"
  # A file that cannot be opened is named with the system's own words; the report is the same.
  if [[ $case != *missing* && $linux_report != "$windows_report" ]]; then
    fail "torvi-check $case: the reports differ:
$(diff <(echo "$linux_report") <(echo "$windows_report") | head -10)"
  fi
done

# ---- the rig as saved on Windows ----------------------------------------------------------------
# Objects\ and Scenes\ in a content folder whose name has a space and characters outside any one
# code page; object paths as Windows writes them: the drive of the artist's machine, backslashes.
content="Arm Rig ÄøЖ"
mkdir -p "$content/Objects" "$content/Scenes"
cp linux/arm/*.lwo "$content/Objects/"
sed -e 's|^\(LoadObjectLayer 1 [0-9]*\) Skin.lwo$|\1 C:\\Users\\artist\\Documents\\Arm\\Objects\\Skin.lwo|' \
    -e 's|^\(LoadObjectLayer 1 [0-9]*\) Upper.lwo$|\1 \\\\studio\\share\\Arm\\Objects\\Upper.lwo|' \
    -e 's|^\(LoadObjectLayer 1 [0-9]*\) \([A-Za-z]*\.lwo\)$|\1 Objects\\\2|' \
    -e 's|$|\r|' "$source/examples/arm/arm.lws" >"$content/Scenes/arm.lws"
grep -q 'C:\\Users\\artist' "$content/Scenes/arm.lws" && grep -q 'Objects\\Lower.lwo' "$content/Scenes/arm.lws" ||
  fail "the Windows copy of arm.lws was not made as meant"

for side in linux windows; do
  if [[ $side == linux ]]; then runner=nrun; else runner=wrun; fi
  $runner "$content/Scenes/arm.lws" --mdd "$content/$side/mdd" --pc2 "$content/$side/pc2" \
    --save "$content/$side/saved.lws" 2>"$side.warnings" || fail "$side: the Windows-saved scene did not run: $(cat $side.warnings)"
  cmp -s "$content/$side/mdd/Skin.mdd" linux/out/arm.lws/mdd/Skin.mdd ||
    fail "$side: the Windows-saved scene baked another MDD than arm.lws"
  cmp -s "$content/$side/pc2/Skin.pc2" linux/out/arm.lws/pc2/Skin.pc2 ||
    fail "$side: the Windows-saved scene baked another PC2 than arm.lws"
  grep -q 'object file "C:\\Users\\artist\\Documents\\Arm\\Objects\\Skin.lwo" is not on this machine; "'"$content"'/Objects/Skin.lwo" is read in its place' "$side.warnings" ||
    fail "$side: no warning names what the drive-letter path was resolved to: $(cat $side.warnings)"
  grep -q 'studio.share.Arm.Objects.Upper.lwo" is not on this machine' "$side.warnings" ||
    fail "$side: no warning names what the share path was resolved to"
  # The saved scene keeps the file's own lines and line ends.
  cmp -s "$content/$side/saved.lws" "$content/Scenes/arm.lws" ||
    fail "$side: the saved scene is not the scene as read"
done
linux_report=$(ncheck "$content/Scenes/arm.lws" 2>&1)
windows_report=$(wcheck "$content/Scenes/arm.lws" 2>&1 | tr -d '\r')
[[ $linux_report == "$windows_report" ]] ||
  fail "torvi-check of the Windows-saved scene: the reports differ:
$(diff <(echo "$linux_report") <(echo "$windows_report") | head -10)"

# ---- the contact sheet is not in the Windows build ---------------------------------------------
wrun --help | grep -q -- '--png.*Not in the Windows build' || fail "torvi-run.exe --help does not say --png is left out"
message=$(cd windows && wrun arm/arm.lws --png sheet.png 2>&1 >/dev/null)
status=$?
[[ $status == 2 && $message == *"contact sheet is not in this build"* ]] ||
  fail "torvi-run.exe --png: exit $status, '$message'"
[[ ! -e windows/sheet.png ]] || fail "torvi-run.exe --png left a file"

if [[ $failures -gt 0 ]]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "the Windows tools agree with the Linux tools"
