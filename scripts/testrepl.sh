#!/usr/bin/env bash
# MariaDB replication for the tests: a primary and two read-only replicas,
# three servers of scripts/testdb.sh on this machine.
#
#   scripts/testrepl.sh start DIR       the three servers, replicating
#   scripts/testrepl.sh start-primary DIR   the primary again (after a kill)
#   scripts/testrepl.sh stop DIR        all three, and DIR removed
#
# start makes DIR (missing or empty) with DIR/primary, DIR/replica1 and
# DIR/replica2, each a scripts/testdb.sh directory (the same accounts and
# database, TLS off). The primary writes a binary log (--log-bin,
# --server-id=1); each replica (--server-id=2, 3) runs CHANGE MASTER TO
# the primary with global transaction ids and START SLAVE from its init
# file, and sets read_only. DIR/env.sh then holds
#   WIRECASK_REPL_HOST, WIRECASK_REPL_PRIMARY_PORT, WIRECASK_REPL_PRIMARY_PID,
#   WIRECASK_REPL_REPLICA1_PORT, WIRECASK_REPL_REPLICA2_PORT
# and WIRECASK_REPL_HOSTS, the three as a host list (primary first).
# Whether the replicas have caught up is for the caller to ask
# (MASTER_GTID_WAIT with the primary's @@gtid_binlog_pos).
set -euo pipefail

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
testdb=$here/testdb.sh

# The account the replicas log in to the primary with: test fixture only,
# this machine only. Not named wc_..., which testdb.sh checks as its own.
REPL_USER=repl_wc
REPL_PASSWORD=replpass

say() { echo "testrepl: $*"; }
die() { echo "testrepl: error: $*" >&2; exit 1; }
usage() { echo "usage: $0 start|start-primary|stop DIR" >&2; exit 2; }

env_value() { sed -n "s/^export $2=//p" "$1/env.sh"; }

start_primary() {
  local dir=$1/primary
  if [[ ! -f $dir/extras.sh ]]; then
    cat > "$1/primary.sql" <<SQL
CREATE USER IF NOT EXISTS '$REPL_USER'@'%' IDENTIFIED BY '$REPL_PASSWORD';
GRANT REPLICATION SLAVE ON *.* TO '$REPL_USER'@'%';
SQL
    bash "$testdb" start "$dir" --no-ssl --init-sql "$1/primary.sql" \
      --server-option --log-bin=primary-bin --server-option --server-id=1 \
      --server-option --binlog-format=ROW
  else
    bash "$testdb" start "$dir"  # the kept options, the same port
  fi
}

start_replica() {
  local top=$1 n=$2 port=$3 dir=$1/replica$2
  cat > "$top/replica$n.sql" <<SQL
CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=$port, MASTER_USER='$REPL_USER',
  MASTER_PASSWORD='$REPL_PASSWORD', MASTER_CONNECT_RETRY=1, MASTER_USE_GTID=slave_pos;
START SLAVE;
SET GLOBAL read_only = ON;
SQL
  bash "$testdb" start "$dir" --no-ssl --init-sql "$top/replica$n.sql" \
    --server-option --server-id=$((n + 1)) --server-option --relay-log=replica$n-relay
}

write_env() {
  local top=$1 host p0 p1 p2
  host=$(env_value "$top/primary" WIRECASK_TEST_HOST)
  p0=$(env_value "$top/primary" WIRECASK_TEST_PORT)
  p1=$(env_value "$top/replica1" WIRECASK_TEST_PORT)
  p2=$(env_value "$top/replica2" WIRECASK_TEST_PORT)
  {
    echo "export WIRECASK_REPL_HOST=$host"
    echo "export WIRECASK_REPL_PRIMARY_PORT=$p0"
    echo "export WIRECASK_REPL_PRIMARY_PID=$(env_value "$top/primary" WIRECASK_TEST_SERVER_PID)"
    echo "export WIRECASK_REPL_REPLICA1_PORT=$p1"
    echo "export WIRECASK_REPL_REPLICA2_PORT=$p2"
    echo "export WIRECASK_REPL_HOSTS=$host:$p0,$host:$p1,$host:$p2"
  } > "$top/env.sh"
}

cmd_start() {
  local top=$1
  [[ ! -e $top || -z $(ls -A "$top") ]] || die "$top exists and is not empty"
  mkdir -p "$top"
  top=$(readlink -f "$top")
  start_primary "$top" || die "the primary did not start"
  local port
  port=$(env_value "$top/primary" WIRECASK_TEST_PORT)
  start_replica "$top" 1 "$port" || die "replica 1 did not start"
  start_replica "$top" 2 "$port" || die "replica 2 did not start"
  write_env "$top"
  say "primary on port $port, replicas on $(env_value "$top/replica1" WIRECASK_TEST_PORT) and $(env_value "$top/replica2" WIRECASK_TEST_PORT); source $top/env.sh"
}

cmd_start_primary() {
  local top
  top=$(readlink -f "$1")
  start_primary "$top" || die "the primary did not start"
  write_env "$top"
}

cmd_stop() {
  local top=$1 d
  [[ -e $top ]] || return 0
  for d in replica2 replica1 primary; do
    [[ ! -d $top/$d ]] || bash "$testdb" stop "$top/$d" || true
  done
  rm -rf "$top"
}

[[ $# -eq 2 ]] || usage
case $1 in
  start) cmd_start "$2" ;;
  start-primary) cmd_start_primary "$2" ;;
  stop) cmd_stop "$2" ;;
  *) usage ;;
esac
