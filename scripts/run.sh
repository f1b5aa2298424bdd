#!/usr/bin/env bash
# The main job: starts a throwaway MariaDB server, tells how to reach it, and
# opens the Wirecask demo window on it (when there is a display and the window
# is built), else runs the server_info example against it. The server is
# stopped when this script ends, however it ends.
#
# Usage: scripts/run.sh
#   WIRECASK_SMOKE=1  start the server, run server_info once, stop, exit with its status
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

PREFERRED_PORT=4407
DEMO_USER=wc_demo
smoke=${WIRECASK_SMOKE:-0}
[[ $smoke == 0 || -z $smoke ]] && smoke=0 || smoke=1
have_display=0
[[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] && have_display=1

# Build what is missing (ninja makes this quick when all is up to date).
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=(server_info)
if ((have_display && !smoke)) && ninja -C build -t targets all 2>/dev/null | grep -q '^Wirecask:'; then
  targets+=(Wirecask)
fi
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

dbdir=$(mktemp -d /tmp/wirecask-run.XXXXXX)
trap 'bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

started=0
if port_taken "$PREFERRED_PORT"; then
  echo "port $PREFERRED_PORT is taken; using a free one"
elif bash scripts/testdb.sh start "$dbdir" --port "$PREFERRED_PORT" >"$dbdir.log" 2>&1; then
  started=1
  cat "$dbdir.log"
else
  echo "port $PREFERRED_PORT did not work ($(tail -n 1 "$dbdir.log")); using a free one"
fi
rm -f "$dbdir.log"
if ((!started)); then
  bash scripts/testdb.sh stop "$dbdir" >/dev/null 2>&1 || true
  bash scripts/testdb.sh start "$dbdir"
fi
# shellcheck source=/dev/null
source "$dbdir/env.sh"

cat <<EOF

Wirecask test server is running. To connect, type in:
  host:      $WIRECASK_TEST_HOST
  port:      $WIRECASK_TEST_PORT
  user:      $DEMO_USER
  password:  (none)
  database:  $WIRECASK_TEST_DB

EOF

server_info() {
  echo "server_info $WIRECASK_TEST_HOST $WIRECASK_TEST_PORT $DEMO_USER"
  build/examples/server_info "$WIRECASK_TEST_HOST" "$WIRECASK_TEST_PORT" "$DEMO_USER"
}

if ((smoke)); then
  status=0
  server_info || status=$?
  exit "$status"
fi

demo=build/demo/Wirecask
if ((have_display)) && [[ -x $demo ]]; then
  if [[ -n $WIRECASK_TEST_CERTS ]]; then
    export WIRECASK_SSL_KEY=$WIRECASK_TEST_CERTS/client-key.pem
    export WIRECASK_SSL_CERT=$WIRECASK_TEST_CERTS/client-cert.pem
    export WIRECASK_SSL_CA=$WIRECASK_TEST_CERTS/ca.pem
    export WIRECASK_SSL_CAPATH=$WIRECASK_TEST_CERTS/
  fi
  echo "Opening the Wirecask window; the server stops when it closes."
  status=0
  "$demo" || status=$?
  exit "$status"
fi

if ((have_display)); then
  echo "The Wirecask window is not built ($demo is missing); running server_info instead."
else
  echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the Wirecask window cannot open."
  echo "For pictures of the window without a display, see scripts/pictures.sh."
  echo "Running server_info instead."
fi
server_info
