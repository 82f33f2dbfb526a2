#!/usr/bin/env bash
# Reads a built module file as the host's loader would see it.
#   check_module.sh elf MODULE.so NM READELF   dynamic symbols: _mod_descrip alone, a data object
#   check_module.sh pe MODULE.p OBJDUMP        PE i386 DLL, exports _mod_descrip alone, imports
#                                              only Windows system libraries
#   check_module.sh program PROGRAM.exe OBJDUMP
#                                              PE i386 program that imports only Windows system
#                                              libraries (no runtime DLL beside it)
#   check_module.sh constructors OBJDUMP LIB.a...
#                                              no object of the libraries carries a constructor
#                                              section
set -euo pipefail

mode=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if [[ $mode == constructors ]]; then
  objdump=$2
  files=("${@:3}")
else
  file=$2
  files=("$file")
fi
for each in "${files[@]}"; do
  [[ -f $each ]] || { echo "FAIL: $each does not exist" >&2; exit 1; }
done

# The libraries a PE file imports must all come with Windows: those named by the pattern and the
# API sets. The module needs the C runtime and the kernel alone; programs also read their wide
# command line with shell32.
check_system_imports() {
  local private=$1 allowed=$2 imports dll
  imports=$(awk '/DLL Name:/ {print $3}' <<<"$private" | sort -u)
  echo "libraries imported by $file:"
  echo "$imports" | sed 's/^/  /'
  [[ -n $imports ]] || fail "no import table found"
  while read -r dll; do
    [[ -z $dll ]] && continue
    shopt -s nocasematch
    if [[ ! $dll =~ ^($allowed|api-ms-win-[a-z0-9-]+)\.dll$ ]]; then
      fail "imports $dll, which is not a Windows system library"
    fi
    shopt -u nocasematch
  done <<<"$imports"
}

case $mode in
  elf)
    nm=$3
    readelf=$4
    exports=$("$nm" -D --defined-only "$file" | awk '{print $NF}' | sort)
    echo "dynamic symbols defined by $file:"
    echo "$exports" | sed 's/^/  /'
    [[ $exports == "_mod_descrip" ]] || fail "expected _mod_descrip alone, found: $(echo $exports)"
    kind=$("$readelf" --dyn-syms -W "$file" | awk '$NF == "_mod_descrip" && $7 != "UND" {print $4}')
    [[ $kind == "OBJECT" ]] || fail "_mod_descrip is '$kind', not a data object"
    ;;

  pe)
    objdump=$3
    header=$("$objdump" -f "$file")
    grep -q 'file format pei-i386' <<<"$header" || fail "not a PE i386 file: $header"
    private=$("$objdump" -p "$file")
    grep -Eq '^Characteristics' <<<"$private" || fail "no PE header characteristics"
    awk '/^Characteristics/ {on = 1; next} on && /^$/ {exit} on' <<<"$private" | grep -qw DLL ||
      fail "the file is not marked as a DLL"

    # The name pointer table lists exported names as "[ordinal] name".
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                   on && !/^[[:space:]]*\[/ {on = 0}
                   on {print $NF}' <<<"$private" | sort)
    echo "names exported by $file:"
    echo "$exports" | sed 's/^/  /'
    [[ $exports == "_mod_descrip" ]] || fail "expected _mod_descrip alone, found: $(echo $exports)"

    check_system_imports "$private" "kernel32|msvcrt"
    ;;

  program)
    objdump=$3
    header=$("$objdump" -f "$file")
    grep -q 'file format pei-i386' <<<"$header" || fail "not a PE i386 file: $header"
    private=$("$objdump" -p "$file")
    awk '/^Characteristics/ {on = 1; next} on && /^$/ {exit} on' <<<"$private" | grep -qw DLL &&
      fail "the file is a DLL, not a program"
    check_system_imports "$private" "kernel32|msvcrt|shell32"
    ;;

  constructors)
    for file in "${files[@]}"; do
      found=$("$objdump" -h "$file" |
              awk '/file format/ {member = $1}
                   $2 ~ /^\.(init_array|ctors)/ && $3 != "00000000" {print member " " $2}')
      if [[ -n $found ]]; then
        fail "static constructors in: $found"
      else
        echo "no constructor sections in $file"
      fi
    done
    ;;

  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

exit $((failures > 0))
