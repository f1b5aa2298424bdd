#!/usr/bin/env bash
# Writes a picture of each tab of the Wirecask demo window into docs/pictures/:
# mysql-client.png, result.png and snapshoot.png, taken after a connection as
# wc_demo and a query with a stored result (second row current), and
# snapshoot-end.png and snapshoot-end-large.png: 100 000 rows scrolled to the
# last cell, at the designed size and with the window at 1000 x 720. It runs
# headless on Qt's offscreen platform against the server of WIRECASK_TEST_HOST
# and WIRECASK_TEST_PORT when they are set, else against a throwaway server of
# its own (scripts/testdb.sh), stopped when this script ends.
#
# Usage: scripts/pictures.sh [BUILD_DIR]    (default: build)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${1:-build}
out=$root/docs/pictures

# Build the grabbing tool (configuring first when needed: the demo needs Qt 6).
if [[ ! -f $build/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DWIRECASK_BUILD_DEMO=ON
elif ! grep -q '^WIRECASK_BUILD_DEMO:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DWIRECASK_BUILD_DEMO=ON
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target wirecask-pictures
tool=$build/demo/wirecask-pictures
[[ -x $tool ]] || { echo "pictures: $tool was not built (is qt6-base-dev installed?)" >&2; exit 1; }

if [[ -z ${WIRECASK_TEST_PORT:-} ]]; then
  dbdir=$(mktemp -d /tmp/wirecask-pictures.XXXXXX)
  trap 'bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1 || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  bash scripts/testdb.sh start "$dbdir" --no-ssl >/dev/null
  # shellcheck source=/dev/null
  source "$dbdir/env.sh"
fi

mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$tool" --host "${WIRECASK_TEST_HOST:-127.0.0.1}" --port "$WIRECASK_TEST_PORT" \
  --user wc_demo "$out"
echo "pictures: done, in $out"
