#!/usr/bin/env bash
# A throwaway MariaDB server for the tests and the demo.
#
#   scripts/testdb.sh start DIR [--port N] [--no-ssl] [--bind ADDR]
#   scripts/testdb.sh stop DIR [--keep]
#
# start makes DIR (it must be missing, empty, or kept by stop --keep), builds
# a fresh data directory in it, and runs mariadbd in the background on 127.0.0.1 (the given port, or a
# free one) and on the unix socket DIR/mysqld.sock. When the server answers,
# DIR/env.sh holds the WIRECASK_TEST_* variables for the tests.
#
# --bind ADDR listens on ADDR instead of 127.0.0.1: a loopback address
# (127.0.0.1 or ::1), the two of them ("127.0.0.1,::1"), or :: (every IPv6
# address; IPv4 too where the system maps it). WIRECASK_TEST_HOST is then
# ADDR, or ::1 for ::, or 127.0.0.1 for the two.
#
# Accounts, each for '%' and 'localhost':
#   wc_nopass  no password                        all privileges
#   wc_old     pre-4.1 password hash              all privileges
#   wc_new     4.1 password hash                  all privileges on wirecask_test
#   wc_ssl     no password, REQUIRE SSL           all privileges
#   wc_x509    no password, REQUIRE X509          all privileges
#   wc_demo    no password                        all privileges
# Database: wirecask_test.
#
# stop shuts the server down (SIGTERM, then SIGKILL) and removes DIR; it does
# nothing for a DIR that is already gone. With --keep, DIR stays, and a later
# start DIR runs the server again on the same data (and the same port, unless
# --port says otherwise or the port was taken meanwhile).
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")

# Test fixtures only: these never leave this machine.
OLD_PASSWORD=oldpass
NEW_PASSWORD=newpass
ACCOUNTS="wc_nopass wc_old wc_new wc_ssl wc_x509 wc_demo"
TEST_DB=wirecask_test
START_TIMEOUT=60
STOP_TIMEOUT=30

say() { echo "testdb: $*"; }
die() { echo "testdb: error: $*" >&2; exit 1; }

usage() {
  echo "usage: $0 start DIR [--port N] [--no-ssl] [--bind ADDR]" >&2
  echo "       $0 stop DIR [--keep]" >&2
  exit 2
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Prints the log with the fixture passwords blanked out.
show_log() {
  local log=$1 lines=${2:-40}
  [[ -f $log ]] || return 0
  echo "---- last lines of $log ----" >&2
  tail -n "$lines" "$log" | sed -e "s/$OLD_PASSWORD/***/g" -e "s/$NEW_PASSWORD/***/g" >&2
  echo "----" >&2
}

apt_install() {
  [[ $(id -u) -eq 0 ]] || die "missing $*; install it (as root: apt-get install -y $*)"
  say "installing $*"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null >/dev/null
  apt-get install -y -qq --no-install-recommends "$@" </dev/null >/dev/null
}

find_mariadbd() {
  local m
  m=$(command -v mariadbd || true)
  [[ -z $m && -x /usr/sbin/mariadbd ]] && m=/usr/sbin/mariadbd
  echo "$m"
}

ensure_tools() {
  local missing=()
  [[ -n $(find_mariadbd) ]] || missing+=(mariadb-server-core)
  command -v python3 >/dev/null || missing+=(python3)
  command -v openssl >/dev/null || missing+=(openssl)
  if ((${#missing[@]})); then apt_install "${missing[@]}"; fi
  MARIADBD=$(find_mariadbd)
  [[ -n $MARIADBD ]] || die "mariadbd not found after installing mariadb-server-core"
  SHARE=/usr/share/mysql
  [[ -f $SHARE/mysql_system_tables.sql ]] || SHARE=/usr/share/mariadb
  [[ -f $SHARE/mysql_system_tables.sql ]] || die "system table SQL files not found in /usr/share/mysql"
}

# bound(hosts, port) in python3: sockets bound the way the server binds
# BIND (a list of addresses with commas), all on one port (0: the first
# address picks it); closing them is left to the garbage collector.
bind_socket_py='
def bound(hosts, port):
    import socket
    kept = []
    for host in hosts.split(","):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        s = socket.socket(family)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((host, port))
        port = s.getsockname()[1]
        kept.append(s)
    return port
'

# port_free N: whether BIND:N can be bound the way the server binds it.
port_free() {
  python3 - "$1" "$BIND" <<EOF
import sys
$bind_socket_py
try:
    bound(sys.argv[2], int(sys.argv[1]))
except OSError:
    sys.exit(1)
EOF
}

# pick_port: a free port below the kernel's ephemeral range. A port from that
# range can be taken, while a server is down for a restart, as the local end
# of any outgoing connection on the machine; ports below it are only ever
# taken by a bind that asks for them.
pick_port() {
  python3 - "$BIND" <<EOF
import random, socket, sys
$bind_socket_py
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    low = 32768
ports = list(range(20000, low)) if low > 20100 else []
random.shuffle(ports)
for port in ports[:200]:
    try:
        bound(sys.argv[1], port)
    except OSError:
        continue
    print(port)
    break
else:
    print(bound(sys.argv[1], 0))
EOF
}

# greeting tcp PORT [HOST] | greeting unix PATH: reads the server's first packet and
# prints the protocol version and server version; fails unless it is a
# protocol-10 greeting.
greeting() {
  python3 - "$1" "$2" "${3:-127.0.0.1}" <<'EOF'
import socket, sys
kind, where, host = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    if kind == "tcp":
        s = socket.create_connection((host, int(where)), timeout=5)
    else:
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(5)
        s.connect(where)
    buf = b""
    while len(buf) < 4:
        chunk = s.recv(4 - len(buf))
        if not chunk:
            sys.exit(1)
        buf += chunk
    n = int.from_bytes(buf[:3], "little")
    body = b""
    while len(body) < n:
        chunk = s.recv(n - len(body))
        if not chunk:
            sys.exit(1)
        body += chunk
    s.close()
except OSError:
    sys.exit(1)
if not body or body[0] != 10:
    sys.exit(3)
print(10, body[1:].split(b"\0", 1)[0].decode("latin1"))
EOF
}

# alive PID DATADIR: whether PID is still our server (zombies count as gone).
# running PID: the process exists and has not exited.
running() {
  local pid=$1 state
  [[ -n $pid && -r /proc/$pid/stat ]] || return 1
  state=$(sed -e 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [[ $state != Z ]]
}

# alive PID DATADIR: a running server on that data directory (a pid read from
# a file may have been reused by another program).
alive() {
  running "$1" || return 1
  tr '\0' '\n' < "/proc/$1/cmdline" 2>/dev/null | grep -qxF -- "--datadir=$2"
}

sql_quote() { printf "'%s'" "${1//\'/\'\'}"; }

write_init_file() {
  local dir=$1 f=$1/init.sql u h
  {
    echo "CREATE DATABASE IF NOT EXISTS $TEST_DB;"
    for h in % localhost; do
      echo "CREATE USER IF NOT EXISTS 'wc_nopass'@'$h';"
      echo "CREATE USER IF NOT EXISTS 'wc_old'@'$h' IDENTIFIED VIA mysql_old_password USING PASSWORD('$OLD_PASSWORD');"
      echo "CREATE USER IF NOT EXISTS 'wc_new'@'$h' IDENTIFIED VIA mysql_native_password USING PASSWORD('$NEW_PASSWORD');"
      echo "CREATE USER IF NOT EXISTS 'wc_ssl'@'$h' REQUIRE SSL;"
      echo "CREATE USER IF NOT EXISTS 'wc_x509'@'$h' REQUIRE X509;"
      echo "CREATE USER IF NOT EXISTS 'wc_demo'@'$h';"
      for u in wc_nopass wc_old wc_ssl wc_x509 wc_demo; do
        echo "GRANT ALL PRIVILEGES ON *.* TO '$u'@'$h';"
      done
      echo "GRANT ALL PRIVILEGES ON $TEST_DB.* TO 'wc_new'@'$h';"
    done
    # What start checks: the accounts as stored (hash lengths, never the
    # hashes), and the server settings the tests rely on. Written last, so the
    # files exist only when every statement above went through.
    echo "SELECT user, host, IFNULL(JSON_VALUE(priv, '\$.plugin'), '-'), IFNULL(LENGTH(JSON_VALUE(priv, '\$.authentication_string')), 0), IFNULL(JSON_VALUE(priv, '\$.ssl_type'), 0) FROM mysql.global_priv WHERE user LIKE 'wc\\_%' ORDER BY user, host INTO OUTFILE $(sql_quote "$dir/accounts.txt");"
    echo "SELECT @@version, @@have_ssl, @@secure_auth, @@local_infile, @@max_allowed_packet, (SELECT support FROM information_schema.engines WHERE engine = 'SEQUENCE') INTO OUTFILE $(sql_quote "$dir/settings.txt");"
  } > "$f"
  chmod 600 "$f"
}

# Checks what the init file left behind; fails with a reason.
check_init() {
  local dir=$1 ssl=$2 acc=$1/accounts.txt set=$1/settings.txt
  [[ -f $acc && -f $set ]] || { echo "the init file did not run to its end"; return 1; }
  local expect
  expect=$(cat <<EOF
wc_demo % mysql_native_password 0 0
wc_demo localhost mysql_native_password 0 0
wc_new % mysql_native_password 41 0
wc_new localhost mysql_native_password 41 0
wc_nopass % mysql_native_password 0 0
wc_nopass localhost mysql_native_password 0 0
wc_old % mysql_old_password 16 0
wc_old localhost mysql_old_password 16 0
wc_ssl % mysql_native_password 0 1
wc_ssl localhost mysql_native_password 0 1
wc_x509 % mysql_native_password 0 2
wc_x509 localhost mysql_native_password 0 2
EOF
)
  [[ $(tr '\t' ' ' < "$acc") == "$expect" ]] || { echo "accounts differ from what the tests expect: $(tr '\t\n' ' ;' < "$acc")"; return 1; }
  local version have_ssl secure_auth local_infile max_packet sequence
  IFS=$'\t' read -r version have_ssl secure_auth local_infile max_packet sequence < "$set"
  [[ $secure_auth == OFF ]] || { echo "secure_auth is on"; return 1; }
  [[ $local_infile == ON ]] || { echo "local_infile is off"; return 1; }
  [[ $max_packet == $((64 << 20)) ]] || { echo "max_allowed_packet is $max_packet"; return 1; }
  [[ $sequence == YES ]] || { echo "the Sequence engine is not available ($sequence)"; return 1; }
  if [[ $ssl == 1 && $have_ssl != YES ]]; then echo "TLS is not enabled (have_ssl=$have_ssl)"; return 1; fi
}

# bootstrap DIR INNODB_OPTIONS...: fresh system tables in DIR/data, the way
# mariadb-install-db makes them, minus the rows tied to this machine's name.
bootstrap() {
  local dir=$1
  shift
  mkdir -p "$dir/data"
  {
    echo "CREATE DATABASE mysql;"
    echo "USE mysql;"
    cat "$SHARE/mysql_system_tables.sql" "$SHARE/mysql_performance_tables.sql" \
        "$SHARE/mysql_system_tables_data.sql" | sed -e '/@current_hostname/d'
  } | "$MARIADBD" --no-defaults --bootstrap --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --log-warnings=0 --enforce-storage-engine="" "$@" \
        > "$dir/bootstrap.log" 2>&1 \
    || { show_log "$dir/bootstrap.log"; die "bootstrapping the data directory failed"; }
}

cmd_start() {
  local dir="" port="" ssl=1
  BIND=127.0.0.1
  while (($#)); do
    case $1 in
      --port) [[ $# -ge 2 ]] || usage; port=$2; shift 2 ;;
      --port=*) port=${1#--port=}; shift ;;
      --bind) [[ $# -ge 2 ]] || usage; BIND=$2; shift 2 ;;
      --bind=*) BIND=${1#--bind=}; shift ;;
      --no-ssl) ssl=0; shift ;;
      -*) usage ;;
      *) [[ -z $dir ]] || usage; dir=$1; shift ;;
    esac
  done
  [[ -n $dir ]] || usage
  if [[ -n $port ]] && ! [[ $port =~ ^[0-9]+$ && $port -ge 1 && $port -le 65535 ]]; then
    die "bad port: $port"
  fi
  # Loopback only, or :: for both families.
  local host
  case $BIND in
    127.0.0.1|::1) host=$BIND ;;
    ::) host=::1 ;;
    "127.0.0.1,::1") host=127.0.0.1 ;;
    *) die "bad bind address: $BIND (127.0.0.1, ::1, 127.0.0.1,::1 or ::)" ;;
  esac

  # A DIR kept by "stop --keep" starts again on its data; anything else must
  # be new.
  local restart=0
  if [[ -e $dir ]]; then
    if [[ -f $dir/.wirecask-testdb && -d $dir/data/mysql ]]; then
      restart=1
    else
      [[ -d $dir && -z $(ls -A "$dir") ]] || die "$dir exists and is not an empty directory"
    fi
  fi
  mkdir -p "$dir"
  dir=$(readlink -f "$dir")
  [[ $dir != *[\'$'\n']* ]] || die "DIR must not contain quotes or newlines"
  local sock=$dir/mysqld.sock data=$dir/data
  ((${#sock} < 100)) || die "socket path too long for a unix socket ($sock); use a shorter DIR"
  touch "$dir/.wirecask-testdb"

  ensure_tools
  local t0
  t0=$(now)

  if ((restart)); then
    local p
    for p in "$dir/server.pid" "$dir/mysqld.pid"; do
      [[ -f $p ]] && alive "$(cat "$p")" "$data" && die "a server is already running in $dir (pid $(cat "$p"))"
    done
    # Same port as last time, when nothing took it meanwhile.
    if [[ -z $port && -f $dir/env.sh ]]; then
      local old
      old=$(sed -n 's/^export WIRECASK_TEST_PORT=//p' "$dir/env.sh")
      [[ -n $old ]] && port_free "$old" && port=$old
    fi
    if [[ -f $dir/mysqld.err ]]; then mv -f "$dir/mysqld.err" "$dir/mysqld.err.previous"; fi
    rm -f "$dir/env.sh"
  fi
  if [[ -n $port ]] && ! port_free "$port"; then
    die "port $port on $BIND is already in use"
  fi

  local certs=""
  if ((ssl)); then
    certs=$dir/certs
    if [[ ! -f $certs/server-cert.pem ]]; then
      bash "$here/gen-certs.sh" "$certs" || die "making the test certificates failed"
    fi
  fi

  local innodb=(--innodb-buffer-pool-size=16M --innodb-log-file-size=16M
                --innodb-use-native-aio=0 --innodb-flush-log-at-trx-commit=2)
  mkdir -p "$dir/tmp"
  if ((!restart)); then
    bootstrap "$dir" "${innodb[@]}"
  fi
  write_init_file "$dir"

  local opts=(--no-defaults --datadir="$data" --tmpdir="$dir/tmp"
              --socket="$sock" --pid-file="$dir/mysqld.pid" --log-error="$dir/mysqld.err"
              --bind-address="$BIND" --skip-name-resolve
              --init-file="$dir/init.sql"
              --secure-auth=0 --local-infile=1 --max-allowed-packet=64M
              --character-set-server=latin1 --collation-server=latin1_swedish_ci
              "${innodb[@]}" --performance-schema=0 --skip-log-bin)
  [[ $(id -u) -ne 0 ]] || opts+=(--user=root)
  if ((ssl)); then
    opts+=(--ssl-ca="$certs/ca.pem" --ssl-cert="$certs/server-cert.pem" --ssl-key="$certs/server-key.pem")
  fi

  local fixed_port=$port tries=0 pid=""
  while :; do
    tries=$((tries + 1))
    [[ -n $fixed_port ]] || port=$(pick_port)
    rm -f "$dir/accounts.txt" "$dir/settings.txt"
    : > "$dir/mysqld.err"
    # Its own session, all descriptors away from the caller's: the server
    # outlives this script and must not hold its caller's pipes open.
    setsid "$MARIADBD" "${opts[@]}" --port="$port" </dev/null >"$dir/mysqld.out" 2>&1 &
    pid=$!
    echo "$pid" > "$dir/server.pid"

    local deadline=$((SECONDS + START_TIMEOUT)) up=0
    while ((SECONDS < deadline)); do
      # Our own child: until it has exec'd the server its command line is
      # still this script's, so only its exit counts here.
      if ! running "$pid"; then break; fi
      if [[ -S $sock ]] && greeting tcp "$port" "$host" >/dev/null 2>&1 && greeting unix "$sock" >/dev/null 2>&1; then
        up=1
        break
      fi
      sleep 0.1
    done
    ((up)) && break
    if running "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      show_log "$dir/mysqld.err"
      die "the server did not answer within ${START_TIMEOUT}s (log: $dir/mysqld.err)"
    fi
    if [[ -z $fixed_port && $tries -lt 5 ]] && grep -q 'Address already in use' "$dir/mysqld.err" 2>/dev/null; then
      continue # someone took the port we picked; pick another
    fi
    show_log "$dir/mysqld.err"
    if grep -q 'Address already in use' "$dir/mysqld.err" 2>/dev/null; then
      die "port $port on $BIND is already in use"
    fi
    die "the server exited during start-up (log: $dir/mysqld.err)"
  done

  local why
  if ! why=$(check_init "$dir" "$ssl"); then
    show_log "$dir/mysqld.err"
    kill -TERM "$pid" 2>/dev/null || true
    die "server set-up failed: $why"
  fi

  {
    printf 'export WIRECASK_TEST_HOST=%q\n' "$host"
    printf 'export WIRECASK_TEST_PORT=%q\n' "$port"
    printf 'export WIRECASK_TEST_SOCKET=%q\n' "$sock"
    printf 'export WIRECASK_TEST_CERTS=%q\n' "$certs"
    printf 'export WIRECASK_TEST_DB=%q\n' "$TEST_DB"
    printf 'export WIRECASK_TESTDB_SCRIPT=%q\n' "$script"
    printf 'export WIRECASK_TEST_SERVER_PID=%q\n' "$pid"
  } > "$dir/env.sh"

  local version
  version=$(cut -f1 "$dir/settings.txt")
  say "MariaDB $version is up in $(elapsed "$t0")s (pid $pid)"
  say "  host $host (listening on $BIND), port $port, socket $sock"
  if ((ssl)); then say "  TLS on, certificates in $certs"; else say "  TLS off"; fi
  say "  accounts: ${ACCOUNTS// /, }; database: $TEST_DB"
  say "  environment for the tests: source $dir/env.sh"
  say "  stop with: $script stop $dir"
}

cmd_stop() {
  local dir="" keep=0
  while (($#)); do
    case $1 in
      --keep) keep=1; shift ;;
      -*) usage ;;
      *) [[ -z $dir ]] || usage; dir=$1; shift ;;
    esac
  done
  [[ -n $dir ]] || usage
  if [[ ! -e $dir ]]; then
    say "nothing to stop in $dir"
    return 0
  fi
  dir=$(readlink -f "$dir")
  [[ -f $dir/.wirecask-testdb || -z $(ls -A "$dir") ]] || die "$dir was not made by $0 start; not touching it"
  local data=$dir/data pid="" p
  for p in "$dir/server.pid" "$dir/mysqld.pid"; do
    [[ -f $p ]] || continue
    p=$(cat "$p" 2>/dev/null || true)
    if alive "$p" "$data"; then pid=$p; break; fi
  done
  if [[ -n $pid ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + STOP_TIMEOUT))
    while alive "$pid" "$data" && ((SECONDS < deadline)); do sleep 0.1; done
    if alive "$pid" "$data"; then
      say "server $pid did not stop within ${STOP_TIMEOUT}s; killing it"
      kill -KILL "$pid" 2>/dev/null || true
      deadline=$((SECONDS + 10))
      while alive "$pid" "$data" && ((SECONDS < deadline)); do sleep 0.1; done
    fi
    say "stopped server $pid"
  fi
  if ((keep)); then
    rm -f "$dir/mysqld.sock" "$dir/mysqld.pid"
  else
    rm -rf "$dir"
  fi
}

case ${1:-} in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  *) usage ;;
esac
