#!/usr/bin/env bash
# Builds the library without TLS for 32-bit Windows (mingw-w64) and runs its
# tests under Wine against a throwaway MariaDB on this machine:
#   1. installs what is missing (as root): the i386 architecture, mingw-w64,
#      zlib for mingw, googletest's sources, Wine, the server
#   2. builds build-win32/ with cmake/i686-w64-mingw32.cmake, installs it
#      into build-win32/installed/ and builds examples/ against that package
#      by CMake (build-win32/examples-cmake/) and by pkg-config
#      (build-win32/examples-pkg-config/)
#   3. starts the server (scripts/testdb.sh), makes a private Wine prefix,
#      runs the three server_info_plain.exe, then the test program
#
# Usage: scripts/test-windows.sh [--deps-only]
# Needs no display. Ends with the test program's summary; the exit status is
# the verdict.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

parse_install_args "${BASH_SOURCE[0]}" "$@"

BUILD=build-win32
# Generous bounds that only end a hung step; they assert nothing about speed.
WINE_START_LIMIT=300
TEST_LIMIT=1800

log() { printf '\n==> %s\n' "$*"; }
fail() { echo "test-windows.sh: FAILED: $*" >&2; exit 1; }

install_deps() {
  # wine32 is an i386 package: its architecture comes first (root only;
  # install_missing names what is missing to anyone else).
  if [[ $(id -u) -eq 0 && -n $(missing_from wine32) ]] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || return 1
  fi
  install_missing test-windows.sh "${WINDOWS_PACKAGES[@]}" "${SERVER_PACKAGES[@]}"
}

started=$(date +%s)
install_deps || fail "dependencies"
((deps_only)) && exit 0

log "build ($BUILD/, i686-w64-mingw32)"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIRECASK_BUILD_TESTS=ON -DWIRECASK_BUILD_DEMO=OFF \
  -DWIRECASK_BUILD_BENCH=OFF || fail "configure"
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" || fail "build"

# The installed package, as a Windows user's project takes it.
INSTALLED=$root/$BUILD/installed
MINGW_PKG_CONFIG=/usr/i686-w64-mingw32/lib/pkgconfig
log "examples against the installed package ($BUILD/installed/): CMake, then pkg-config"
rm -rf "$INSTALLED"
cmake --install "$BUILD" --prefix "$INSTALLED" >/dev/null || fail "install"
cmake -S examples -B "$BUILD/examples-cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_PREFIX_PATH="$INSTALLED" >/dev/null && cmake --build "$BUILD/examples-cmake" ||
  fail "examples by CMake against the installed package"
PKG_CONFIG_LIBDIR="$INSTALLED/lib/pkgconfig:$MINGW_PKG_CONFIG" make -s -B -C examples \
  CXX=i686-w64-mingw32-g++-posix CXXFLAGS="-O2 -static" EXE=.exe OUT="$root/$BUILD/examples-pkg-config" plain ||
  fail "examples by pkg-config against the installed package"

dbdir=$(mktemp -d /tmp/wirecask-db.XXXXXX)
WINEPREFIX=$(mktemp -d /tmp/wirecask-wine.XXXXXX)
export WINEPREFIX
cleanup() {
  # Only this prefix's Wine server; then the prefix and the server go.
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

log "test server"
# shellcheck source=/dev/null
# Both loopbacks: the tests reach it over IPv6 too.
bash scripts/testdb.sh start "$dbdir" --bind 127.0.0.1,::1 </dev/null && source "$dbdir/env.sh" || fail "test server"

# No debug output, no display, and no offer to install Wine's .NET and HTML
# engines (the programs need neither).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" DISPLAY=
log "Wine prefix $WINEPREFIX"
timeout "$WINE_START_LIMIT" wineboot --init </dev/null >/dev/null 2>&1 || fail "wineboot"

for program in examples examples-cmake examples-pkg-config; do
  log "$program/server_info_plain.exe"
  timeout "$WINE_START_LIMIT" wine "$BUILD/$program/server_info_plain.exe" \
    "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" wc_old oldpass "$WIRECASK_TEST_DB" </dev/null ||
    fail "$program/server_info_plain.exe"
done

log "built and prepared in $(( $(date +%s) - started ))s; the tests under Wine"
timeout "$TEST_LIMIT" wine "$BUILD/tests/wirecask_tests_plain.exe" </dev/null
