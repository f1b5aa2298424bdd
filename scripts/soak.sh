#!/usr/bin/env bash
# Soak run: builds soak/ (the library with TLS), starts a throwaway server
# and runs wirecask_soak against it: a warm-up, then 1000 connections of 100
# statements each (100 100 queries; compression on every other connection,
# TLS on every fourth, every 25th dropped by the server and reopened by the
# client), each loop of 100 connections counted and timed.
#
#   scripts/soak.sh [wirecask_soak options: --connections N
#                    --queries-per-connection N --ssl-every N --warm-up N]
#
# Exits non-zero when a statement fails or when open descriptors, heap in
# use or resident memory grow from the end of the warm-up to the end.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
build=$root/build-soak

echo "==> building soak/ in $build"
cmake -S soak -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null || { echo "soak.sh: build failed" >&2; exit 1; }

dbdir=$(mktemp -d /tmp/wirecask-soakdb.XXXXXX)
trap 'bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1' EXIT
bash scripts/testdb.sh start "$dbdir" >/dev/null || { echo "soak.sh: the test server did not start" >&2; exit 1; }
# shellcheck source=/dev/null
source "$dbdir/env.sh"

echo "==> soak run"
"$build/wirecask_soak" "$@"
