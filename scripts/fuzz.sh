#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one.
#
#   scripts/fuzz.sh [SECONDS] [--targets a,b,...] [--jobs N]
#       runs every target (or the ones named) for SECONDS each (default 60),
#       starting from the committed corpus fuzz/corpus/<target>/ and the
#       inputs earlier runs kept in build-fuzz/corpus/<target>/. Findings
#       (crash-*, leak-*, timeout-*, oom-*) land in build-fuzz/findings/<target>/.
#       Exits non-zero when any target found something.
#   scripts/fuzz.sh --record
#       starts a throwaway server and rewrites the seeds in fuzz/corpus/
#       (seed-* files; regression inputs kept there are left alone).
#   scripts/fuzz.sh --replay
#       runs every committed input once (no fuzzing): a quick regression check.
#
# A longer run: scripts/fuzz.sh 3600 --jobs 4 (an hour per target, 4 jobs).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

TARGETS=(login answers fields rows compressed local_file process_list layout41 nowait parsers parsers41 statements framer answer_reader prepared)
build=$root/build-fuzz
seconds=60
jobs=1
mode=fuzz
only=""
while (($#)); do
  case $1 in
    --record) mode=record; shift ;;
    --replay) mode=replay; shift ;;
    --targets) only=$2; shift 2 ;;
    --targets=*) only=${1#--targets=}; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "fuzz.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ -n $only ]]; then IFS=, read -r -a TARGETS <<< "$only"; fi

# Seeds: the options byte the session runs with against the real server,
# then (after a colon) the options and split bytes written into the seed.
# Options: 01 compress, 02 plain turns cut into blocks, 04 reconnect; the
# upper five bits are the target's mode (see fuzz/fuzz_<target>.cpp).
declare -A SEEDS=(
  [login]="00 01 04 05 08 09 10 18 20 40 41 48 80 84 00:03 00:03:35 48:4b:1d"
  [answers]="00 01 04 05 08 00:03 00:03:2b 04:07:61"
  [fields]="00 01 08 10 18 09 00:03:11"
  [rows]="00 01 04 08 09 0c 10 11 18 1c 00:03:17 08:0b:44"
  [compressed]="01 05 09 11 19"
  [local_file]="08 09 0c 10 11 14 08:00 08:18 10:13:29"
  [process_list]="00 01 04 00:03:5a"
  [layout41]="00 01 10 11 20 21 30 40 50 90 91 b0 00:03:27"
  [nowait]="00 01 04 06 07 08 09 0c"
)

CLANG=${CLANG:-clang++-14}
command -v "$CLANG" >/dev/null || { echo "fuzz.sh: $CLANG not found (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 1; }

echo "==> building the fuzz targets in $build"
mkdir -p "$build"
# One build at a time, should several runs start together.
(
  flock 9
  cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$CLANG" >/dev/null &&
    cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
) 9>"$build/.build-lock" || { echo "fuzz.sh: build failed" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [[ $mode == record ]]; then
  dbdir=$(mktemp -d /tmp/wirecask-fuzzdb.XXXXXX)
  trap 'bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1' EXIT
  bash scripts/testdb.sh start "$dbdir" --no-ssl >/dev/null || { echo "fuzz.sh: the test server did not start" >&2; exit 1; }
  # shellcheck source=/dev/null
  source "$dbdir/env.sh"
  for t in "${TARGETS[@]}"; do
    [[ -n ${SEEDS[$t]:-} ]] || continue  # no session to record (parsers)
    mkdir -p "fuzz/corpus/$t"
    rm -f "fuzz/corpus/$t"/seed-*
    echo "==> seeds of $t"
    # shellcheck disable=SC2086
    "$build/record_$t" "$WIRECASK_TEST_PORT" "fuzz/corpus/$t" ${SEEDS[$t]} || exit 1
  done
  exit 0
fi

status=0
summary=()
for t in "${TARGETS[@]}"; do
  [[ -x $build/fuzz_$t ]] || { echo "fuzz.sh: no target $t" >&2; status=1; continue; }
  findings=$build/findings/$t
  work=$build/corpus/$t
  # Only this run's findings count (keep the earlier ones in the corpus).
  rm -rf "$findings"
  mkdir -p "$findings" "$work"
  log=$build/fuzz_$t.log
  if [[ $mode == replay ]]; then
    log=$build/replay_$t.log
    echo "==> replaying the corpus of $t"
    if "$build/fuzz_$t" -runs=0 -rss_limit_mb=4096 -max_len=200000 "fuzz/corpus/$t" >"$log" 2>&1; then
      summary+=("  ok      $t: $(grep -c . <(ls "fuzz/corpus/$t")) inputs")
    else
      summary+=("  FAILED  $t (log: $log)")
      status=1
    fi
    continue
  fi
  echo "==> fuzzing $t for ${seconds}s"
  # New inputs go to the work corpus; the committed corpus is only read.
  # Each target runs in a directory of its own: parallel jobs write their
  # logs (fuzz-N.log) into the working directory.
  rundir=$build/run/$t
  rm -rf "$rundir"
  mkdir -p "$rundir"
  parallel=()
  ((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")
  (cd "$rundir" && "$build/fuzz_$t" "$work" "$root/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1)
  rc=$?
  # With several jobs the log holds each job's log once.
  execs=$(grep -ah 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -aho 'cov: [0-9]*' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  if ((rc != 0 || found > 0)); then
    summary+=("  FOUND   $t: $execs executions, $cov, $found finding(s) in $findings (log: $log)")
    status=1
  else
    summary+=("  ok      $t: $execs executions, $cov, no findings")
  fi
done
echo
printf '%s\n' "${summary[@]}"
exit $status
