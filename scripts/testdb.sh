#!/usr/bin/env bash
# A throwaway MariaDB server for the tests and the demo.
#
#   scripts/testdb.sh start DIR [--port N] [--no-ssl] [--bind ADDR]
#                               [--server-option OPT]... [--init-sql FILE] [--no-init]
#   scripts/testdb.sh stop DIR [--keep]
#   scripts/testdb.sh --help      (commands, options, accounts and passwords)
#
# start makes DIR (it must be missing, empty, or kept by stop --keep), builds
# a fresh data directory in it, and runs mariadbd in the background on
# 127.0.0.1 (the given port, or a free one) and on the unix socket
# DIR/mysqld.sock. When the server answers, DIR/env.sh holds the
# WIRECASK_TEST_* variables for the tests. The accounts and the database are
# in ACCOUNTS and TEST_DB below.
#
# --bind ADDR listens on ADDR instead of 127.0.0.1: a loopback address
# (127.0.0.1 or ::1), the two of them ("127.0.0.1,::1"), or :: (every IPv6
# address; IPv4 too where the system maps it). WIRECASK_TEST_HOST is then
# ADDR, or ::1 for ::, or 127.0.0.1 for the two.
#
# --server-option OPT adds OPT to the server's command line (after the
# script's own, which it may override: --log-bin over --skip-log-bin);
# --init-sql FILE adds the statements of FILE to the init file, after the
# accounts. Both are kept with DIR: a later start of a kept DIR uses them
# again unless it names its own. --no-init starts a kept DIR without the
# init file, so that the server writes nothing of its own (the nodes of a
# cluster seeded from one data directory, scripts/testgalera.sh).
#
# stop shuts the server down (SIGTERM, then SIGKILL) and removes DIR; it does
# nothing for a DIR that is already gone. With --keep, DIR stays, and a later
# start DIR runs the server again on the same data (and the same port, unless
# --port says otherwise or the port was taken meanwhile).
#
# Root may install what is missing (mariadb-server-core, python3, openssl) and
# runs the server as root; any other user runs it as themselves.
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")
probe=$here/testdb_probe.py

# Test fixtures only: these never leave this machine.
OLD_PASSWORD=oldpass
NEW_PASSWORD=newpass
TEST_DB=wirecask_test

# The accounts, each made for '%' and for 'localhost', with ALL PRIVILEGES on
# ON. A password of "-" is none; the plugin says how it is stored. REQUIRE
# "-" asks for nothing. The set-up SQL and the check after start both come
# from this table.
#  user       plugin                 password       require  on
ACCOUNTS=(
  "wc_nopass  mysql_native_password  -              -        *.*"
  "wc_old     mysql_old_password     $OLD_PASSWORD  -        *.*"
  "wc_new     mysql_native_password  $NEW_PASSWORD  -        $TEST_DB.*"
  "wc_ssl     mysql_native_password  -              SSL      *.*"
  "wc_x509    mysql_native_password  -              X509     *.*"
  "wc_demo    mysql_native_password  -              -        *.*"
)
ACCOUNT_HOSTS=(% localhost)

START_TIMEOUT=60
STOP_TIMEOUT=30
START_TRIES=5 # starts on a port of our choosing that someone took meanwhile
INNODB=(--innodb-buffer-pool-size=16M --innodb-log-file-size=16M
        --innodb-use-native-aio=0 --innodb-flush-log-at-trx-commit=2)

say() { echo "testdb: $*"; }
die() { echo "testdb: error: $*" >&2; exit 1; }

usage() {
  echo "usage: $0 start DIR [--port N] [--no-ssl] [--bind ADDR] [--server-option OPT]... [--init-sql FILE]" >&2
  echo "       $0 stop DIR [--keep]" >&2
  echo "       $0 --help" >&2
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

port_free() { python3 "$probe" port-free "$1" "$BIND"; }
pick_port() { python3 "$probe" pick-port "$BIND"; }
greeting() { python3 "$probe" greeting "$@" >/dev/null 2>&1; }

# running PID: the process exists and has not exited (zombies count as gone).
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

# ---- the accounts ----

# account_sql USER PLUGIN PASSWORD REQUIRE ON: the statements for one row.
account_sql() {
  local user=$1 plugin=$2 password=$3 require=$4 on=$5 h how
  how=""
  [[ $password == - ]] || how=" IDENTIFIED VIA $plugin USING PASSWORD($(sql_quote "$password"))"
  [[ $require == - ]] || how+=" REQUIRE $require"
  for h in "${ACCOUNT_HOSTS[@]}"; do
    echo "CREATE USER IF NOT EXISTS '$user'@'$h'$how;"
    echo "GRANT ALL PRIVILEGES ON $on TO '$user'@'$h';"
  done
}

# account_stored USER PLUGIN PASSWORD REQUIRE ON: the lines the server's
# account table shows for one row, as the init file writes them (user, host,
# plugin, length of the stored hash, ssl_type).
account_stored() {
  local user=$1 plugin=$2 password=$3 require=$4 length=0 ssl_type=0 h
  if [[ $password != - ]]; then
    [[ $plugin == mysql_old_password ]] && length=16 || length=41
  fi
  case $require in SSL) ssl_type=1 ;; X509) ssl_type=2 ;; esac
  for h in "${ACCOUNT_HOSTS[@]}"; do echo "$user $h $plugin $length $ssl_type"; done
}

# each_account FUNCTION: FUNCTION called with the columns of every row.
each_account() {
  local row columns
  for row in "${ACCOUNTS[@]}"; do
    read -r -a columns <<< "$row" # split on blanks, no globbing: "*.*" stays
    "$1" "${columns[@]}"
  done
}

account_names() {
  local row names=""
  for row in "${ACCOUNTS[@]}"; do names+="${names:+, }${row%% *}"; done
  echo "$names"
}

# account_help USER PLUGIN PASSWORD REQUIRE ON: one row of --help's list.
account_help() {
  local user=$1 plugin=$2 password=$3 require=$4 on=$5
  [[ $password != - ]] || password="(none)"
  [[ $require != - ]] || require=""
  printf '  %-10s %-9s %-22s %-5s %s\n' "$user" "$password" "$plugin" "$require" "$on"
}

help() {
  cat <<EOF
A throwaway MariaDB server for the tests and the demo, on this machine only.

Commands:
  start DIR [options]  make DIR (missing, empty, or kept by stop --keep),
                       build a fresh data directory in it (or reuse a kept
                       one), run mariadbd in the background and wait until it
                       answers on TCP and on DIR/mysqld.sock; then
                       DIR/env.sh holds the WIRECASK_TEST_* variables
                       (source it before ctest)
  stop DIR [--keep]    shut the server down (SIGTERM, then SIGKILL after
                       ${STOP_TIMEOUT}s) and remove DIR; with --keep DIR stays,
                       and a later start DIR runs on the same data and port
  --help               this text

Options of start:
  --port N             listen on port N (default: a free port)
  --no-ssl             no TLS (default: TLS on, with test certificates made
                       in DIR/certs)
  --bind ADDR          listen on 127.0.0.1 (the default), ::1, both
                       ("127.0.0.1,::1"), or :: (every IPv6 address)
  --server-option OPT  one more option of mariadbd (repeatable), after the
                       script's own (scripts/testrepl.sh: --log-bin, ...)
  --init-sql FILE      statements run at every start after the accounts
                       (scripts/testrepl.sh: CHANGE MASTER TO, read_only)
  --no-init            a kept DIR only: no init file, nothing written

The server: database $TEST_DB; secure_auth off (3.23 password hashes log
in), local_infile on, max_allowed_packet 64M, latin1; the unix socket
DIR/mysqld.sock, the log DIR/mysqld.err.

Accounts, each for '%' and 'localhost', test fixtures only (they never
leave this machine):
  user       password  plugin                 TLS   all privileges on
$(each_account account_help)
EOF
  exit 0
}

# ---- start, step by step ----

# Sets DIR, PORT (empty: pick one), SSL, BIND (what the server listens on)
# and HOST (where the tests reach it) from the command line.
parse_start_args() {
  DIR="" PORT="" SSL=1 BIND=127.0.0.1 EXTRA_OPTS=() INIT_SQL="" OWN_EXTRAS=0 NO_INIT=0
  while (($#)); do
    case $1 in
      --no-init) NO_INIT=1; shift ;;
      --server-option) [[ $# -ge 2 ]] || usage; EXTRA_OPTS+=("$2"); OWN_EXTRAS=1; shift 2 ;;
      --init-sql) [[ $# -ge 2 ]] || usage; INIT_SQL=$(readlink -f "$2"); OWN_EXTRAS=1; shift 2 ;;
      --port) [[ $# -ge 2 ]] || usage; PORT=$2; shift 2 ;;
      --port=*) PORT=${1#--port=}; shift ;;
      --bind) [[ $# -ge 2 ]] || usage; BIND=$2; shift 2 ;;
      --bind=*) BIND=${1#--bind=}; shift ;;
      --no-ssl) SSL=0; shift ;;
      -*) usage ;;
      *) [[ -z $DIR ]] || usage; DIR=$1; shift ;;
    esac
  done
  [[ -n $DIR ]] || usage
  if [[ -n $PORT ]] && ! [[ $PORT =~ ^[0-9]+$ && $PORT -ge 1 && $PORT -le 65535 ]]; then
    die "bad port: $PORT"
  fi
  # Loopback only, or :: for both families.
  case $BIND in
    127.0.0.1|::1) HOST=$BIND ;;
    ::) HOST=::1 ;;
    "127.0.0.1,::1") HOST=127.0.0.1 ;;
    *) die "bad bind address: $BIND (127.0.0.1, ::1, 127.0.0.1,::1 or ::)" ;;
  esac
}

# Makes DIR or takes it back from "stop --keep" (RESTART=1); anything else
# must be new. Sets DIR to its full path, SOCK and DATA.
claim_dir() {
  RESTART=0
  if [[ -e $DIR ]]; then
    if [[ -f $DIR/.wirecask-testdb && -d $DIR/data/mysql ]]; then
      RESTART=1
    else
      [[ -d $DIR && -z $(ls -A "$DIR") ]] || die "$DIR exists and is not an empty directory"
    fi
  fi
  mkdir -p "$DIR"
  DIR=$(readlink -f "$DIR")
  [[ $DIR != *[\'$'\n']* ]] || die "DIR must not contain quotes or newlines"
  SOCK=$DIR/mysqld.sock DATA=$DIR/data
  ((${#SOCK} < 100)) || die "socket path too long for a unix socket ($SOCK); use a shorter DIR"
  touch "$DIR/.wirecask-testdb"
}

install_packages() {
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

# Sets MARIADBD and SHARE (the system table SQL), installing what is missing.
find_tools() {
  local missing=()
  [[ -n $(find_mariadbd) ]] || missing+=(mariadb-server-core)
  command -v python3 >/dev/null || missing+=(python3)
  command -v openssl >/dev/null || missing+=(openssl)
  if ((${#missing[@]})); then install_packages "${missing[@]}"; fi
  MARIADBD=$(find_mariadbd)
  [[ -n $MARIADBD ]] || die "mariadbd not found after installing mariadb-server-core"
  SHARE=/usr/share/mysql
  [[ -f $SHARE/mysql_system_tables.sql ]] || SHARE=/usr/share/mariadb
  [[ -f $SHARE/mysql_system_tables.sql ]] || die "system table SQL files not found in /usr/share/mysql"
}

# A restart: no server may still run on DIR; the port of last time is kept
# when nothing took it meanwhile; the old log and env.sh go.
take_back_dir() {
  local p old
  for p in "$DIR/server.pid" "$DIR/mysqld.pid"; do
    [[ -f $p ]] && alive "$(cat "$p")" "$DATA" && die "a server is already running in $DIR (pid $(cat "$p"))"
  done
  if [[ -z $PORT && -f $DIR/env.sh ]]; then
    old=$(sed -n 's/^export WIRECASK_TEST_PORT=//p' "$DIR/env.sh")
    [[ -n $old ]] && port_free "$old" && PORT=$old
  fi
  if [[ -f $DIR/mysqld.err ]]; then mv -f "$DIR/mysqld.err" "$DIR/mysqld.err.previous"; fi
  rm -f "$DIR/env.sh"
}

# Sets CERTS (empty without TLS), making the certificates once.
make_certs() {
  CERTS=""
  ((SSL)) || return 0
  CERTS=$DIR/certs
  [[ -f $CERTS/server-cert.pem ]] && return 0
  bash "$here/gen-certs.sh" "$CERTS" || die "making the test certificates failed"
}

# Fresh system tables in DIR/data, the way mariadb-install-db makes them,
# minus the rows tied to this machine's name.
bootstrap() {
  mkdir -p "$DATA"
  {
    echo "CREATE DATABASE mysql;"
    echo "USE mysql;"
    cat "$SHARE/mysql_system_tables.sql" "$SHARE/mysql_performance_tables.sql" \
        "$SHARE/mysql_system_tables_data.sql" | sed -e '/@current_hostname/d'
  } | "$MARIADBD" --no-defaults --bootstrap --datadir="$DATA" --tmpdir="$DIR/tmp" \
        --log-warnings=0 --enforce-storage-engine="" "${INNODB[@]}" \
        > "$DIR/bootstrap.log" 2>&1 \
    || { show_log "$DIR/bootstrap.log"; die "bootstrapping the data directory failed"; }
}

# The SQL the server runs at every start: the database, the accounts, and
# what check_init reads back.
write_init_file() {
  local f=$DIR/init.sql
  {
    echo "CREATE DATABASE IF NOT EXISTS $TEST_DB;"
    each_account account_sql
    [[ -z $INIT_SQL ]] || cat "$INIT_SQL"
    # The accounts as stored (hash lengths, never the hashes), and the server
    # settings the tests rely on. Written last, so the files exist only when
    # every statement above went through.
    echo "SELECT user, host, IFNULL(JSON_VALUE(priv, '\$.plugin'), '-'), IFNULL(LENGTH(JSON_VALUE(priv, '\$.authentication_string')), 0), IFNULL(JSON_VALUE(priv, '\$.ssl_type'), 0) FROM mysql.global_priv WHERE user LIKE 'wc\\_%' ORDER BY user, host INTO OUTFILE $(sql_quote "$DIR/accounts.txt");"
    echo "SELECT @@version, @@have_ssl, @@secure_auth, @@local_infile, @@max_allowed_packet, (SELECT support FROM information_schema.engines WHERE engine = 'SEQUENCE') INTO OUTFILE $(sql_quote "$DIR/settings.txt");"
  } > "$f"
  chmod 600 "$f"
}

# Sets OPTS, the server's command line but for the port.
server_options() {
  OPTS=(--no-defaults --datadir="$DATA" --tmpdir="$DIR/tmp"
        --socket="$SOCK" --pid-file="$DIR/mysqld.pid" --log-error="$DIR/mysqld.err"
        --bind-address="$BIND" --skip-name-resolve
        ${INIT_FILE:+--init-file="$INIT_FILE"}
        --secure-auth=0 --local-infile=1 --max-allowed-packet=1G
        --character-set-server=latin1 --collation-server=latin1_swedish_ci
        "${INNODB[@]}" --performance-schema=0 --skip-log-bin "${EXTRA_OPTS[@]}")
  [[ $(id -u) -ne 0 ]] || OPTS+=(--user=root)
  if ((SSL)); then
    OPTS+=(--ssl-ca="$CERTS/ca.pem" --ssl-cert="$CERTS/server-cert.pem" --ssl-key="$CERTS/server-key.pem")
  fi
}

# Runs the server on PORT in the background; sets PID.
launch() {
  rm -f "$DIR/accounts.txt" "$DIR/settings.txt"
  : > "$DIR/mysqld.err"
  # Its own session, all descriptors away from the caller's: the server
  # outlives this script and must not hold its caller's pipes open.
  setsid "$MARIADBD" "${OPTS[@]}" --port="$PORT" </dev/null >"$DIR/mysqld.out" 2>&1 &
  PID=$!
  echo "$PID" > "$DIR/server.pid"
}

# Whether the server greets on both TCP and the unix socket before it exits
# or START_TIMEOUT passes.
answers() {
  local deadline=$((SECONDS + START_TIMEOUT))
  while ((SECONDS < deadline)); do
    # Our own child: until it has exec'd the server its command line is
    # still this script's, so only its exit counts here.
    running "$PID" || return 1
    if [[ -S $SOCK ]] && greeting tcp "$PORT" "$HOST" && greeting unix "$SOCK"; then return 0; fi
    sleep 0.1
  done
  return 1
}

port_was_taken() { grep -q 'Address already in use' "$DIR/mysqld.err" 2>/dev/null; }

# Starts the server until it answers. A port of our own picking that someone
# took meanwhile is picked again; any other failure ends the script.
start_server() {
  local fixed=$PORT tries
  for ((tries = 1; ; tries++)); do
    [[ -n $fixed ]] || PORT=$(pick_port)
    launch
    answers && return 0
    if running "$PID"; then
      kill -KILL "$PID" 2>/dev/null || true
      show_log "$DIR/mysqld.err"
      die "the server did not answer within ${START_TIMEOUT}s (log: $DIR/mysqld.err)"
    fi
    if [[ -z $fixed ]] && ((tries < START_TRIES)) && port_was_taken; then continue; fi
    show_log "$DIR/mysqld.err"
    port_was_taken && die "port $PORT on $BIND is already in use"
    die "the server exited during start-up (log: $DIR/mysqld.err)"
  done
}

# Checks what the init file left behind; fails with a reason.
check_init() {
  local acc=$DIR/accounts.txt set=$DIR/settings.txt expect
  [[ -f $acc && -f $set ]] || { echo "the init file did not run to its end"; return 1; }
  expect=$(each_account account_stored | LC_ALL=C sort)
  [[ $(tr '\t' ' ' < "$acc" | LC_ALL=C sort) == "$expect" ]] ||
    { echo "accounts differ from what the tests expect: $(tr '\t\n' ' ;' < "$acc")"; return 1; }
  local version have_ssl secure_auth local_infile max_packet sequence
  IFS=$'\t' read -r version have_ssl secure_auth local_infile max_packet sequence < "$set"
  [[ $secure_auth == OFF ]] || { echo "secure_auth is on"; return 1; }
  [[ $local_infile == ON ]] || { echo "local_infile is off"; return 1; }
  [[ $max_packet == $((1 << 30)) ]] || { echo "max_allowed_packet is $max_packet"; return 1; }
  [[ $sequence == YES ]] || { echo "the Sequence engine is not available ($sequence)"; return 1; }
  if ((SSL)) && [[ $have_ssl != YES ]]; then echo "TLS is not enabled (have_ssl=$have_ssl)"; return 1; fi
}

verify_setup() {
  local why
  why=$(check_init) && return 0
  show_log "$DIR/mysqld.err"
  kill -TERM "$PID" 2>/dev/null || true
  die "server set-up failed: $why"
}

write_env() {
  {
    printf 'export WIRECASK_TEST_HOST=%q\n' "$HOST"
    printf 'export WIRECASK_TEST_PORT=%q\n' "$PORT"
    printf 'export WIRECASK_TEST_SOCKET=%q\n' "$SOCK"
    printf 'export WIRECASK_TEST_CERTS=%q\n' "$CERTS"
    printf 'export WIRECASK_TEST_DB=%q\n' "$TEST_DB"
    printf 'export WIRECASK_TESTDB_SCRIPT=%q\n' "$script"
    printf 'export WIRECASK_TEST_SERVER_PID=%q\n' "$PID"
  } > "$DIR/env.sh"
}

report() {
  local t0=$1 version
  version=$(cut -f1 "$DIR/settings.txt" 2>/dev/null || echo "(not read: no init file)")
  say "MariaDB $version is up in $(elapsed "$t0")s (pid $PID)"
  say "  host $HOST (listening on $BIND), port $PORT, socket $SOCK"
  if ((SSL)); then say "  TLS on, certificates in $CERTS"; else say "  TLS off"; fi
  say "  accounts: $(account_names); database: $TEST_DB"
  say "  environment for the tests: source $DIR/env.sh"
  say "  stop with: $script stop $DIR"
}

# The extra options and init statements stay with DIR for a later start.
keep_extras() {
  local f=$DIR/extras.sh
  if ((OWN_EXTRAS)); then
    {
      printf 'EXTRA_OPTS=('
      ((${#EXTRA_OPTS[@]} == 0)) || printf '%q ' "${EXTRA_OPTS[@]}"
      printf ')\n'
      [[ -z $INIT_SQL ]] || { cp "$INIT_SQL" "$DIR/extra-init.sql"; printf 'INIT_SQL=%q\n' "$DIR/extra-init.sql"; }
    } > "$f"
  elif [[ -f $f ]]; then
    # shellcheck source=/dev/null
    source "$f"
  fi
}

cmd_start() {
  parse_start_args "$@"
  claim_dir
  keep_extras
  find_tools
  local t0
  t0=$(now)
  ((RESTART)) && take_back_dir
  if [[ -n $PORT ]] && ! port_free "$PORT"; then die "port $PORT on $BIND is already in use"; fi
  make_certs
  mkdir -p "$DIR/tmp"
  ((RESTART)) || bootstrap
  INIT_FILE=$DIR/init.sql
  if ((NO_INIT)); then
    ((RESTART)) || die "--no-init needs a DIR kept by stop --keep"
    INIT_FILE=""
  else
    write_init_file
  fi
  server_options
  start_server
  ((NO_INIT)) || verify_setup
  write_env
  report "$t0"
}

# ---- stop ----

# stop_server PID: SIGTERM, then SIGKILL when it does not end in time.
stop_server() {
  local pid=$1 deadline=$((SECONDS + STOP_TIMEOUT))
  kill -TERM "$pid" 2>/dev/null || true
  while alive "$pid" "$DATA" && ((SECONDS < deadline)); do sleep 0.1; done
  if alive "$pid" "$DATA"; then
    say "server $pid did not stop within ${STOP_TIMEOUT}s; killing it"
    kill -KILL "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 10))
    while alive "$pid" "$DATA" && ((SECONDS < deadline)); do sleep 0.1; done
  fi
  say "stopped server $pid"
}

cmd_stop() {
  local keep=0 p
  DIR=""
  while (($#)); do
    case $1 in
      --keep) keep=1; shift ;;
      -*) usage ;;
      *) [[ -z $DIR ]] || usage; DIR=$1; shift ;;
    esac
  done
  [[ -n $DIR ]] || usage
  if [[ ! -e $DIR ]]; then
    say "nothing to stop in $DIR"
    return 0
  fi
  DIR=$(readlink -f "$DIR")
  [[ -f $DIR/.wirecask-testdb || -z $(ls -A "$DIR") ]] || die "$DIR was not made by $0 start; not touching it"
  DATA=$DIR/data
  for p in "$DIR/server.pid" "$DIR/mysqld.pid"; do
    [[ -f $p ]] || continue
    p=$(cat "$p" 2>/dev/null || true)
    if alive "$p" "$DATA"; then stop_server "$p"; break; fi
  done
  if ((keep)); then
    rm -f "$DIR/mysqld.sock" "$DIR/mysqld.pid"
  else
    rm -rf "$DIR"
  fi
}

case ${1:-} in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  -h|--help|help) help ;;
  *) usage ;;
esac
