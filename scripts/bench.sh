#!/usr/bin/env bash
# Builds the benchmarks in release mode, starts a throwaway MariaDB server,
# runs every case of bench/ against its baseline in one run, and prints one
# table (case, Wirecask figure, baseline figure, ratio, target) with the
# machine's description above it.
#
# Usage: scripts/bench.sh [--reps N] [--rows N] [--pings N] [--logins N]
#                         [--cases drain,compress,tls,canned,memory,bigvalue,ping,threads,large,login,
#                                  compresscost,values,pipeline,layout41,defaults,connmemory,byname,nowait]
#
# The arguments go to build-bench/bench/wirecask_bench unchanged; the
# defaults are 9 rounds of each case (after one warm-up round), one million
# rows, 10 000 SELECT 1 and 200 logins. Every target is a ratio of two
# figures taken in the same run.
# The build directory is build-bench/ (Release; no demo, no tests).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

args=("$@")
has_reps=0
for a in "${args[@]}"; do [[ $a == --reps ]] && has_reps=1; done
((has_reps)) || args=(--reps 9 "${args[@]}")

jobs=$(nproc 2>/dev/null || echo 2)

echo "==> building build-bench/ (Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DWIRECASK_BUILD_DEMO=OFF -DWIRECASK_BUILD_TESTS=OFF -DWIRECASK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target wirecask_bench

dbdir=$(mktemp -d /tmp/wirecask-bench-db.XXXXXX)
cleanup() { bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1 || true; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "==> starting the test server"
# Room for the nowait case's three sides of 256 connections each.
bash scripts/testdb.sh start "$dbdir" --server-option --max-connections=1000 >/dev/null
# shellcheck source=/dev/null
source "$dbdir/env.sh"

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
server=$(/usr/sbin/mariadbd --version 2>/dev/null || mariadbd --version 2>/dev/null || echo "mariadbd")
echo
echo "Machine: $(nproc) CPUs ($cpu), $mem of memory; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Kernel: $(uname -sr); compiler: $(c++ --version | head -1)"
echo "Server: $server"
echo "Run: $(date -u '+%Y-%m-%d %H:%M UTC'), wirecask_bench ${args[*]}"
echo

build-bench/bench/wirecask_bench "${args[@]}"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
