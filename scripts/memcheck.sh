#!/usr/bin/env bash
# Valgrind memcheck over the test suites with a throwaway server: both test
# programs (with TLS and without), every test, the real-server ones included.
#
#   scripts/memcheck.sh [--filter GTEST_FILTER]
#
# Builds build-memcheck/ (RelWithDebInfo, no sanitizers: valgrind and the
# sanitizers do not mix), starts the server, runs each program under
# memcheck. Exits non-zero on any memcheck error (invalid read or write, use
# of uninitialised memory, bad free, ...), any definite leak, or a failing
# test. Reports: build-memcheck/memcheck-<program>.log.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
build=$root/build-memcheck
filter="*"
while (($#)); do
  case $1 in
    --filter) filter=$2; shift 2 ;;
    --filter=*) filter=${1#--filter=}; shift ;;
    -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "memcheck.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

# Valgrind computes long double arithmetic in double precision, so the
# scramble's known answers that need the extended product (and only they)
# come out wrong under it; that test runs in the ordinary suites.
exclude=Scramble.KnownAnswers
if [[ $filter == *-* ]]; then filter="$filter:$exclude"; else filter="$filter-$exclude"; fi

command -v valgrind >/dev/null || { echo "memcheck.sh: valgrind not found (apt-get install valgrind)" >&2; exit 1; }

echo "==> building the tests in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIRECASK_BUILD_TESTS=ON \
  -DWIRECASK_BUILD_DEMO=OFF -DWIRECASK_BUILD_BENCH=OFF -DWIRECASK_SANITIZE=OFF >/dev/null &&
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target wirecask_tests wirecask_tests_plain >/dev/null ||
  { echo "memcheck.sh: build failed" >&2; exit 1; }

dbdir=$(mktemp -d /tmp/wirecask-memcheckdb.XXXXXX)
trap 'bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1' EXIT
bash scripts/testdb.sh start "$dbdir" >/dev/null || { echo "memcheck.sh: the test server did not start" >&2; exit 1; }
# shellcheck source=/dev/null
source "$dbdir/env.sh"

status=0
summary=()
for program in wirecask_tests wirecask_tests_plain; do
  log=$build/memcheck-$program.log
  echo "==> $program under memcheck (report: $log)"
  start=$(date +%s)
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --track-origins=yes --num-callers=30 --log-file="$log" \
    "$build/tests/$program" --gtest_filter="$filter" >"$build/memcheck-$program.out" 2>&1
  rc=$?
  secs=$(( $(date +%s) - start ))
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
  definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
  tests=$(grep -Eo '\[==========\] [0-9]+ tests' "$build/memcheck-$program.out" | tail -1 | grep -Eo '[0-9]+')
  line="$program: ${tests:-?} tests, ${errors:-?} memcheck errors, ${definite:-0} bytes definitely lost, ${secs}s"
  if ((rc != 0)); then
    summary+=("  FAILED  $line (exit $rc; see $log and ${log%.log}.out)")
    status=1
  else
    summary+=("  ok      $line")
  fi
done
echo
printf '%s\n' "${summary[@]}"
exit $status
