#!/bin/sh
# One namespace scenario, run by the test as PID 1 of a PID and network
# namespace of its own (unshare -p -f --mount-proc -n), so that PID 1's
# network is the "host" one here and every process started below ends with
# this script.
#
#   netns_sandbox.sh AGENT PEER WORK SCENARIO
#
# Containers are peers (netns_peer) in network namespaces of their own, with
# HOSTNAME set as a container runtime sets it; c1 in "join" also has a veth
# link to the host on 10.213.7.0/30.
set -u
agent=$1 peer=$2 work=$3 scenario=$4
ID=0123456789AB
ip link set lo up || exit 91

# wait_for FILE: until it exists (at most 20 seconds).
wait_for() {
  i=0
  while [ ! -e "$1" ]; do
    i=$((i + 1))
    if [ $i -gt 400 ]; then echo "timeout waiting for $1"; exit 90; fi
    sleep 0.05
  done
}

# container NAME HOSTNAME VETH_ADDR|- ADDR...: starts a peer in a network
# namespace of its own, listening on ADDR... in that order; sets NAME_pid.
container() {
  cname=$1 chn=$2 cveth=$3
  shift 3
  mkfifo "$work/$cname.go"
  UP="$work/$cname.up" GO="$work/$cname.go" HN="$chn" VETH="$cveth" unshare -n sh -c '
    : > "$UP"
    read _ < "$GO"
    ip link set lo up
    if [ "$VETH" != - ]; then ip addr add "$VETH/30" dev eth0 && ip link set eth0 up; fi
    exec env HOSTNAME="$HN" "$@"' sh "$peer" "$cname" "$work/$cname.log" \
    "$work/$cname.ready" "$@" &
  cpid=$!
  # Its own network namespace exists once it has started the shell.
  wait_for "$work/$cname.up"
  if [ "$cveth" != - ]; then
    ip link add "h$cname" type veth peer name eth0 netns "$cpid" || exit 92
    ip addr add 10.213.7.1/30 dev "h$cname" && ip link set "h$cname" up || exit 92
  fi
  echo go > "$work/$cname.go"
  eval "${cname}_pid=$cpid"
  echo "pid $cname $cpid"
}

# host_peer NAME HOSTNAME ADDR...: starts a peer in this (the host's) network
# namespace.
host_peer() {
  hname=$1 hhn=$2
  shift 2
  env HOSTNAME="$hhn" "$peer" "$hname" "$work/$hname.log" "$work/$hname.ready" "$@" &
  echo "pid $hname $!"
}

# ready NAME...: until every peer listens.
ready() {
  for name in "$@"; do wait_for "$work/$name.ready"; done
}

requests() {
  for name in "$@"; do echo "requests $name $(wc -l < "$work/$name.log")"; done
}

case "$scenario" in
join)
  # c1 listens on exactly the configured addresses, in the other order.
  container c1 "$ID" 10.213.7.2 127.0.0.1:8778 10.213.7.2:8778
  # Same address, another container.
  container c2 FEDCBA987654 - 127.0.0.1:8778
  # The host's own port 8778, held by a process that claims the same container.
  host_peer decoy "$ID" 127.0.0.1:8778
  host_peer api - 127.0.0.1:8080
  ready c1 c2 decoy api
  "$agent" join "HN=0123456789ab@(10.213.7.2:8778,127.0.0.1:8778)" "$c2_pid" \
    > "$work/agent.out" 2>&1 &
  apid=$!
  while ! grep -q '^waiting' "$work/agent.out" && kill -0 "$apid" 2>/dev/null; do sleep 0.05; done
  requests c1 c2 decoy api
  # The watchdog must end the agent, with status 0, once c1 is gone.
  kill "$c1_pid"
  wait "$apid"
  echo "agent-exit $?"
  ;;
ambiguous)
  container c1 "$ID" - 127.0.0.1:8778 127.0.0.1:7199
  container c2 "$ID" - 127.0.0.1:8778
  ready c1 c2
  "$agent" setup "HN=0123456789ab@(127.0.0.1:8778)" > "$work/agent.out" 2>&1
  echo "agent-exit $?"
  ;;
nomatch)
  host_peer decoy "$ID" 127.0.0.1:8778
  container c1 "$ID" - 127.0.0.1:8779
  container c2 FEDCBA987654 - 127.0.0.1:8778
  ready decoy c1 c2
  "$agent" setup "HN=0123456789ab@(127.0.0.1:8778)" > "$work/agent.out" 2>&1
  echo "agent-exit $?"
  ;;
leave-fails)
  container c1 "$ID" - 127.0.0.1:8778
  ready c1
  "$agent" leave-fails "HN=0123456789ab@(127.0.0.1:8778)" > "$work/agent.out" 2>&1
  echo "agent-exit $?"
  ;;
*)
  echo "unknown scenario $scenario"
  exit 64
  ;;
esac
echo "--- agent output"
cat "$work/agent.out"
