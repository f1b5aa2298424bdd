#!/usr/bin/env bash
# A Galera cluster of three nodes for the tests, from Debian's galera-4 and
# mariadb-server-core alone: no state-transfer script, no client.
#
#   scripts/testgalera.sh start DIR    the three nodes, in one cluster
#   scripts/testgalera.sh stop DIR     all three, and DIR removed
#
# start makes DIR (missing or empty): DIR/seed, a scripts/testdb.sh server
# set up (accounts, database) and stopped cleanly, and DIR/node1..3, copies
# of it. No node needs a state transfer: they hold the same data, and each
# one's saved position (grastate.dat) is the cluster's when it joins. The
# cluster's history starts at seqno 0 with node1, which bootstraps it
# (safe_to_bootstrap: 1, --wsrep-new-cluster); every member that joins adds
# one event, so node2 joins at 1 and node3 at 2. That holds only while
# nothing is written: the nodes start without the init file (testdb.sh
# --no-init), and DIR/env.sh is written once all three are up. It holds
# WIRECASK_GALERA_PORT1..3, WIRECASK_GALERA_PID1..3 and
# WIRECASK_GALERA_HOSTS (the three as a host list). --wsrep-sst-method=skip
# stays in case a node ever asks for a transfer: it then gets none.
set -euo pipefail

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
testdb=$here/testdb.sh
probe=$here/testdb_probe.py
PROVIDER=/usr/lib/galera/libgalera_smm.so
HISTORY=5eed0000-0000-0000-0000-000000000000  # the cluster's state id, any fixed one

die() { echo "testgalera: error: $*" >&2; exit 1; }
usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }

env_value() { sed -n "s/^export $2=//p" "$1/env.sh"; }

find_provider() {
  [[ -f $PROVIDER ]] && return 0
  [[ $(id -u) -eq 0 ]] || die "missing galera-4; install it (as root: apt-get install -y galera-4)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends galera-4 </dev/null >/dev/null
  [[ -f $PROVIDER ]] || die "$PROVIDER not found after installing galera-4"
}

# grastate TOP N: node N's saved position, the cluster's when it joins.
grastate() {
  local bootstrap=0
  (($2 == 1)) && bootstrap=1
  printf '# GALERA saved state\nversion: 2.1\nuuid:    %s\nseqno:   %d\nsafe_to_bootstrap: %d\n' \
    "$HISTORY" $(($2 - 1)) "$bootstrap" > "$1/node$2/data/grastate.dat"
}

seed() {
  local top=$1 n
  bash "$testdb" start "$top/seed" --no-ssl >/dev/null || die "the seed server did not start"
  bash "$testdb" stop "$top/seed" --keep >/dev/null
  for n in 1 2 3; do
    cp -a "$top/seed" "$top/node$n"
    rm -f "$top/node$n/env.sh" "$top/node$n/server.pid"
    grastate "$top" "$n"
  done
}

# start_node TOP N CLUSTER GROUP_PORT IST_PORT [OPTION...]
start_node() {
  local top=$1 n=$2 cluster=$3 group=$4 ist=$5
  shift 5
  bash "$testdb" start "$top/node$n" --no-ssl --no-init \
    --server-option --wsrep-on=ON --server-option --wsrep-provider=$PROVIDER \
    --server-option --wsrep-cluster-name=wirecask --server-option --wsrep-cluster-address=$cluster \
    --server-option --wsrep-node-address=127.0.0.1 \
    --server-option "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$group;ist.recv_addr=127.0.0.1:$ist;gcache.size=16M" \
    --server-option --wsrep-sst-method=skip --server-option --binlog-format=ROW \
    --server-option --innodb-autoinc-lock-mode=2 "$@" >/dev/null ||
    die "node $n did not start (log: $top/node$n/mysqld.err)"
}

write_env() {
  local top=$1 n hosts="" port
  {
    for n in 1 2 3; do
      port=$(env_value "$top/node$n" WIRECASK_TEST_PORT)
      echo "export WIRECASK_GALERA_PORT$n=$port"
      echo "export WIRECASK_GALERA_PID$n=$(env_value "$top/node$n" WIRECASK_TEST_SERVER_PID)"
      hosts+="${hosts:+,}127.0.0.1:$port"
    done
    echo "export WIRECASK_GALERA_HOSTS=$hosts"
  } > "$top/env.sh"
}

cmd_start() {
  local top=$1 ports=() n cluster
  [[ ! -e $top || -z $(ls -A "$top") ]] || die "$top exists and is not empty"
  find_provider
  mkdir -p "$top"
  top=$(readlink -f "$top")
  seed "$top"
  for n in 1 2 3 4 5 6; do ports+=("$(python3 "$probe" pick-port 127.0.0.1)"); done
  cluster="gcomm://127.0.0.1:${ports[0]},127.0.0.1:${ports[1]},127.0.0.1:${ports[2]}"
  start_node "$top" 1 "$cluster" "${ports[0]}" "${ports[3]}" --server-option --wsrep-new-cluster
  start_node "$top" 2 "$cluster" "${ports[1]}" "${ports[4]}"
  start_node "$top" 3 "$cluster" "${ports[2]}" "${ports[5]}"
  write_env "$top"
  echo "testgalera: nodes on $(sed -n 's/^export WIRECASK_GALERA_HOSTS=//p' "$top/env.sh"); source $top/env.sh"
}

cmd_stop() {
  local top=$1 n
  [[ -e $top ]] || return 0
  for n in 3 2 1; do
    [[ ! -d $top/node$n ]] || bash "$testdb" stop "$top/node$n" >/dev/null || true
  done
  rm -rf "$top"
}

[[ $# -eq 2 ]] || usage
case $1 in
  start) cmd_start "$2" ;;
  stop) cmd_stop "$2" ;;
  *) usage ;;
esac
