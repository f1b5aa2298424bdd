#!/usr/bin/env bash
# The main job: starts a throwaway MariaDB server, tells how to reach it, and
# opens the Wirecask demo window on it (when there is a display), else runs
# the server_info example against it. The server is stopped when this script
# ends, however it ends.
#
# Run as root, it first installs the Debian packages that are missing (those
# of the window only when there is a display), as scripts/test.sh does; run as
# another user, it names them and the command that installs them.
#
# Usage: scripts/run.sh [--deps-only]
#   --deps-only       only install the missing packages, the window's included
#   WIRECASK_SMOKE=1  start the server, run server_info once, stop, exit with its status
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=scripts/packages.sh
source scripts/packages.sh

parse_install_args "${BASH_SOURCE[0]}" "$@"

PREFERRED_PORT=4407
DEMO_USER=wc_demo
INSTALL_COMMAND="sudo bash $root/scripts/run.sh --deps-only"
smoke=${WIRECASK_SMOKE:-0}
[[ $smoke == 0 || -z $smoke ]] && smoke=0 || smoke=1
have_display=0
[[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] && have_display=1
want_window=0
((have_display && !smoke)) && want_window=1

# What this run needs installed: the build and the server, and the window's
# packages when it is to open.
needed=("${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}")
((want_window || deps_only)) && needed+=("${WINDOW_PACKAGES[@]}")
window_missing=0
if command -v dpkg-query >/dev/null && [[ -n $(missing_from "${needed[@]}") ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    install_missing run.sh "${needed[@]}"
  else
    echo "run.sh: these Debian packages are not installed: $(missing_from "${needed[@]}" | xargs)"
    echo "run.sh: install them as root with: $INSTALL_COMMAND"
    if ((deps_only)) || [[ -n $(missing_from "${RUN_PACKAGES[@]}" "${SERVER_PACKAGES[@]}") ]]; then exit 1; fi
    # Only the window's are missing: the rest of the job runs without it.
    window_missing=1
    want_window=0
  fi
fi
((deps_only)) && exit 0

# grep reads the whole list: with -q it would stop early, ninja would die of
# the broken pipe, and pipefail would call the target missing.
has_window_target() { ninja -C build -t targets all 2>/dev/null | grep '^Wirecask:' >/dev/null; }

# Build what is missing (ninja makes this quick when all is up to date). A
# build configured before Qt 6 was installed is configured again to find it.
if [[ ! -f build/build.ninja ]] || { ((want_window)) && ! has_window_target; }; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIRECASK_BUILD_DEMO=ON
fi
targets=(server_info)
if ((want_window)) && has_window_target; then
  targets+=(Wirecask)
fi
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

dbdir=$(mktemp -d /tmp/wirecask-run.XXXXXX)
trap 'bash "$root/scripts/testdb.sh" stop "$dbdir" >/dev/null 2>&1 || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_taken() { ! python3 scripts/testdb_probe.py port-free "$1"; }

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

if ((window_missing)); then
  echo "The Wirecask window needs Qt 6, which is not installed; install it as root with: $INSTALL_COMMAND"
  echo "Running server_info instead."
elif ((have_display)); then
  echo "The Wirecask window is not built ($demo is missing); running server_info instead."
else
  echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the Wirecask window cannot open."
  echo "For pictures of the window without a display, see scripts/pictures.sh."
  echo "Running server_info instead."
fi
server_info
