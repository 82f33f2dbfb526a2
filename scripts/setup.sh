# Shared by scripts/test.sh and scripts/main.sh (sourced, not run): the machine's requirements and
# the Wine prefix of the Win32 build.

# Debian packages the builds need, with a file each installs (to tell whether it is there).
TORVI_PACKAGES=(
  "cmake:/usr/bin/cmake"
  "make:/usr/bin/make"
  "g++:/usr/bin/g++"
  "pkg-config:/usr/bin/pkg-config"
  "binutils:/usr/bin/objdump"
  "g++-mingw-w64-i686-posix:/usr/bin/i686-w64-mingw32-g++-posix"
  "gcc-mingw-w64-i686-posix:/usr/bin/i686-w64-mingw32-gcc-posix"
  "binutils-mingw-w64-i686:/usr/bin/i686-w64-mingw32-objdump"
  "wine:/usr/bin/wine"
  "wine32:i386:/usr/lib/wine/wine"
  "googletest:/usr/src/googletest/CMakeLists.txt"
  "libgtest-dev:/usr/include/gtest/gtest.h"
  "libgmock-dev:/usr/include/gmock/gmock.h"
  "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
  "nlohmann-json3-dev:/usr/include/nlohmann/json.hpp"
  "libcli11-dev:/usr/include/CLI/CLI.hpp"
  "libcairo2-dev:/usr/include/cairo/cairo.h"
  "libpng-dev:/usr/include/png.h"
  "libmeshoptimizer-dev:/usr/include/meshoptimizer.h"
  "libnanoflann-dev:/usr/include/nanoflann.hpp"
  "clang:/usr/bin/clang++"
  "clang-format:/usr/bin/clang-format"
  "valgrind:/usr/bin/valgrind"
  # The pages the tools write are bundled with node (esbuild, three.js) and tested in chromium
  # (puppeteer-core); the npm packages come from package-lock.json (torvi_require_node_modules).
  "nodejs:/usr/bin/node"
  "npm:/usr/bin/npm"
  "chromium:/usr/bin/chromium"
  "fonts-liberation:/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
  # The release archives (scripts/package.sh) and their test.
  "zip:/usr/bin/zip"
  "unzip:/usr/bin/unzip"
)

# The farm tests' one-node Slurm cluster (scripts/slurm-local.sh): the scheduler's daemons and
# commands, and munge, which signs their messages.
TORVI_FARM_PACKAGES=(
  "slurm-wlm:/usr/sbin/slurmctld"
  "slurm-client:/usr/bin/sbatch"
  "munge:/usr/sbin/munged"
)

# libFuzzer's runtime belongs to the installed clang: its package carries clang's major version and
# its file lies in clang's resource directory, so both are asked of clang (beside its builtins
# library, whose path clang prints even when the runtime is missing).
torvi_fuzzer_runtime() {
  local major builtins
  major=$(clang++ -dumpversion) || return 1
  builtins=$(clang++ --rtlib=compiler-rt -print-libgcc-file-name) || return 1
  echo "libclang-rt-${major%%.*}-dev:${builtins/builtins/fuzzer}"
}

torvi_log() { printf '\n== %s\n' "$*" >&2; }

# Installs what is missing when run as root; otherwise names it and fails. The fuzzer runtime is
# looked for once clang is there.
torvi_require_packages() {
  torvi_install_missing "${TORVI_PACKAGES[@]}"
  local runtime
  if runtime=$(torvi_fuzzer_runtime); then torvi_install_missing "$runtime"; fi
  torvi_require_node_modules
}

# The npm packages of package-lock.json, exactly (npm ci), in node_modules/. Installed again only
# when the lockfile changed since the last install.
torvi_require_node_modules() {
  local stamp=node_modules/.torvi-package-lock.json
  if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then return 0; fi
  torvi_log "installing the npm packages of package-lock.json (npm ci)"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
}

torvi_require_farm_packages() { torvi_install_missing "${TORVI_FARM_PACKAGES[@]}"; }

torvi_install_missing() {
  local missing=() entry package file
  for entry in "$@"; do
    file=${entry##*:}
    package=${entry%:*}
    [[ -e $file ]] || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  local need_i386=0
  [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386 &&
    need_i386=1
  if [[ $(id -u) -ne 0 ]]; then
    {
      echo "Missing Debian packages: ${missing[*]}"
      echo "Install them as root, then run this command again:"
      [[ $need_i386 -eq 1 ]] && echo "  dpkg --add-architecture i386"
      echo "  apt-get update"
      echo "  apt-get install -y ${missing[*]}"
    } >&2
    exit 1
  fi
  torvi_log "installing ${missing[*]}"
  [[ $need_i386 -eq 1 ]] && dpkg --add-architecture i386
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# The environment every Wine run of a build directory uses (the same as its ctest tests).
torvi_wine_env() {
  local build=$1
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# Creating a Wine prefix takes a while the first time; doing it once here keeps it out of the
# tests' time limits.
torvi_wine_boot() {
  local build=$1
  (
    torvi_wine_env "$build"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      torvi_log "creating the Wine prefix $WINEPREFIX"
      wineboot --init
    fi
    wineserver -w
  )
}

# configure and build one preset
torvi_build() {
  local preset=$1
  torvi_log "configure and build: $preset"
  cmake --preset "$preset" && cmake --build --preset "$preset"
}
