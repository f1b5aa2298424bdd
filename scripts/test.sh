#!/usr/bin/env bash
# Builds Wirecask and runs every check against a throwaway MariaDB server:
#   1. build/       RelWithDebInfo, then its ctest suite (with the tests of
#                   several servers, which start a primary and two replicas
#                   of their own through scripts/testrepl.sh, and a Galera
#                   cluster of three nodes through scripts/testgalera.sh,
#                   which needs galera-4: .ci/run installs it)
#   2. build-asan/  Debug with AddressSanitizer + UBSan, then its ctest suite
#   3. the installed package: examples/ built as an outside project against
#      `cmake --install build`, and both example programs run (and the Asio
#      example, where Asio is installed)
#   4. the main job (scripts/run.sh) in smoke mode
#   5. a short smoke run of every fuzz target (scripts/fuzz.sh 8)
#
# Usage: scripts/test.sh [--quick] [--deps-only]
#   --quick      skip the sanitizer build and the fuzz smoke (for a fast local round)
#   --deps-only  only install the Debian packages that are missing
#
# Exits non-zero when anything fails; the last line says what happened.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

quick=0
deps_only=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --deps-only) deps_only=1 ;;
    -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

jobs=$(nproc 2>/dev/null || echo 2)

log() { printf '\n==> %s\n' "$*"; }

install_deps() {
  install_missing test.sh "${RUN_PACKAGES[@]}" "${WINDOW_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${SERVER_PACKAGES[@]}"
}

if ((deps_only)); then
  install_deps
  exit
fi

passed=()
failed=()
report=()
digest=()
# step NAME COMMAND...: runs one step and records how it went.
step() {
  local name=$1
  shift
  log "$name"
  if "$@"; then
    passed+=("$name")
    report+=("  ok      $name")
  else
    echo "!! $name failed" >&2
    failed+=("$name")
    report+=("  FAILED  $name")
    return 1
  fi
}

work=$(mktemp -d)
dbdir=$(mktemp -d /tmp/wirecask-db.XXXXXX)
cleanup() {
  bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export QT_QPA_PLATFORM=offscreen

# build_tree DIR BUILD_TYPE [CMAKE_ARGS...]
build_tree() {
  local dir=$1 type=$2
  shift 2
  # Tests and demo on explicitly: a cache left by a by-hand configure may have them off.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DWIRECASK_BUILD_TESTS=ON -DWIRECASK_BUILD_DEMO=ON "$@" &&
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {
  # The timeout only ends a hung test; it asserts nothing about speed.
  ctest --test-dir "$1" --output-on-failure --no-tests=error --timeout 900 -j4 && return 0
  collect_failures "$1"
  return 1
}

# collect_failures DIR: the failed tests' assertions and sanitizer reports
# from ctest's log, kept for the end of the output, where a long log that
# gets cut still shows them.
collect_failures() {
  local log=$1/Testing/Temporary/LastTest.log
  [[ -f $log ]] || return 0
  digest+=("-- failures in $1:")
  local line
  while IFS= read -r line; do digest+=("   $line"); done < <(
    grep -a -A6 -E '^\[  FAILED  \]|: Failure$|ERROR: (Address|Leak|Undefined)|runtime error:|SUMMARY: ' "$log" |
      grep -a -v -E '^\[       OK \]|^\[ RUN      \]' | head -n 120)
}

run_ctest_asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$1"
}

start_server() {
  # shellcheck source=/dev/null
  bash scripts/testdb.sh start "$dbdir" && source "$dbdir/env.sh"
}

check_installed_package() {
  local prefix=$work/prefix ex=$work/examples
  cmake --install build --prefix "$prefix" &&
  cmake -S examples -B "$ex" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" &&
  cmake --build "$ex" -j "$jobs" || return 1
  echo "-- examples/Makefile, through pkg-config"
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -C examples OUT="$ex/make" --no-print-directory -B all ||
    return 1
  echo "-- server_info, pre-4.1 password account, with a database"
  "$ex/server_info" "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" wc_old oldpass "$WIRECASK_TEST_DB" || return 1
  echo "-- server_info_plain, account without a password"
  "$ex/server_info_plain" "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" wc_nopass || return 1
  echo "-- pool_threads, four threads through a pool of two, a host list whose first entry is dead"
  "$ex/pool_threads" "127.0.0.1:1,$WIRECASK_TEST_HOST:$WIRECASK_TEST_PORT" wc_nopass || return 1
  "$ex/pool_threads_plain" "127.0.0.1:1,$WIRECASK_TEST_HOST:$WIRECASK_TEST_PORT" wc_nopass || return 1
  echo "-- the same two, built with make and pkg-config"
  "$ex/make/server_info" "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" wc_old oldpass "$WIRECASK_TEST_DB" || return 1
  "$ex/make/server_info_plain" "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" wc_nopass || return 1
  # Built only where Asio is installed.
  if [[ -x $ex/asio_many_plain ]]; then
    echo "-- asio_many_plain, 8 connections driven from Asio's loop"
    "$ex/asio_many_plain" "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" wc_nopass 8 100 || return 1
  fi
}

smoke_run() {
  WIRECASK_SMOKE=1 bash scripts/run.sh </dev/null
}

started=$(date +%s)
step "dependencies" install_deps
built=0
built_asan=0
step "build (build/, RelWithDebInfo)" build_tree build RelWithDebInfo && built=1
if ((!quick)); then
  step "build (build-asan/, Debug, sanitizers)" build_tree build-asan Debug -DWIRECASK_SANITIZE=ON && built_asan=1
fi
if step "test server" start_server; then
  ((built)) && step "tests (build/)" run_ctest build
  ((built_asan)) && step "tests (build-asan/)" run_ctest_asan build-asan
  ((built)) && step "installed package and examples" check_installed_package
fi
((built)) && step "main job, smoke mode" smoke_run

# Fuzz smoke: every fuzz target (fuzz/) for a few seconds, starting from its
# committed corpus, regression inputs included (about a minute in all).
((quick)) || step "fuzz smoke (scripts/fuzz.sh 8)" bash scripts/fuzz.sh 8

secs=$(( $(date +%s) - started ))
echo
if ((quick)); then echo "test.sh: sanitizer build skipped (--quick)"; fi
if ((${#digest[@]})); then printf '%s\n' "${digest[@]}"; echo; fi
printf '%s\n' "${report[@]}"
if ((${#failed[@]})); then
  echo "test.sh: FAILED (${#failed[@]} of $(( ${#passed[@]} + ${#failed[@]} )) steps) after ${secs}s"
  exit 1
fi
echo "test.sh: PASSED, all ${#passed[@]} steps, in ${secs}s"
