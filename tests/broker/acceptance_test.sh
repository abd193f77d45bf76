#!/bin/sh
# What a new user tries with pp_probe against a running broker: two components register, one
# subscribes to /system/status, the other publishes a status change and the first one sees
# it arrive; a get of /system/clock/offset returns the default offset document.
# As root it runs in an IPC namespace of its own; the broker runs under a temporary root.
set -eu
broker=$1
probe=$2
if [ "$(id -u)" = 0 ] && [ -z "${QO_ACCEPT_NS:-}" ] && command -v unshare >/dev/null; then
  QO_ACCEPT_NS=1 exec unshare --ipc sh "$0" "$@"
fi
root=$(mktemp -d)
# Small queues: all queues of a user share one memory budget.
export QO_ROOT="$root" QO_IPC_PREFIX="accept$$_" QO_STANDIN_LOG="$root/standins.log" QO_MQ_MAXMSG=4 QO_MQ_MSGSIZE=4096
mkdir -p "$root/vum/data/logs" "$root/vum/others"
# A queue that finds no room in this user's queue memory, which every queue test shares.
no_memory() {
  grep -qE "Error in creating the queue. Error: (24|12)\$|cannot open queue .*: (Too many open files|Cannot allocate memory)" \
    "$1" 2>/dev/null
}

fail() {
  echo "acceptance: $1"
  cat "$root/broker.log" "$root/probe.log" 2>/dev/null
  if no_memory "$root/broker.log" || no_memory "$root/probe.log"; then
    echo "acceptance: no queue memory left for this user (RLIMIT_MSGQUEUE); other queue tests hold it"
  fi
  exit 1
}

# Runs a command, again while it fails for want of queue memory (60 s at most); its standard
# error goes to probe.log.
patiently() {
  for _ in $(seq 300); do
    if "$@" 2>"$root/last.err"; then
      cat "$root/last.err" >>"$root/probe.log"
      return 0
    fi
    cat "$root/last.err" >>"$root/probe.log"
    no_memory "$root/last.err" || return 1
    sleep 0.2
  done
  return 1
}

# Serving once the tree is built (its request queue exists before that); started again while
# its request queue finds no queue memory.
"$broker" 2>"$root/broker.log" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 600); do
  grep -q "using default tree as data tree" "$root/broker.log" 2>/dev/null && break
  if ! kill -0 $pid 2>/dev/null; then
    no_memory "$root/broker.log" || break
    "$broker" 2>"$root/broker.log" &
    pid=$!
  fi
  sleep 0.1
done
grep -q "using default tree as data tree" "$root/broker.log" || fail "the broker did not start"

# Appends what arrives on a probe's queue to a file until the expected line is there (30 s
# at most), then prints the file.
await() {  # queue, file, expected line
  for _ in $(seq 150); do
    grep -qxF "$3" "$2" && break
    "$probe" -q "$1" -w 200 listen >>"$2" 2>>"$root/probe.log"
  done
  cat "$2"
}

patiently "$probe" -q /probeA -w 0 register 0x40000020 || fail "register A"
patiently "$probe" -q /probeB -w 0 register 1351 || fail "register B"
patiently "$probe" -q /probeB -w 0 subscribe 1351 /system/status || fail "subscribe"
patiently "$probe" -q /probeA -w 0 publish 0x40000020 '{"system":{"status":{"state":"RUNNING"}}}' || fail "publish"
: >"$root/arrivedB"
got=$(await /probeB "$root/arrivedB" '{"system":{"status":{"state":"RUNNING"}}}')
[ "$got" = '{"system":{"status":{"state":"RUNNING"}}}' ] || fail "notification: '$got'"

# The broker handles requests in order: a notification of A's own publish would come before
# the reply to its get.
offset='{"system":{"clock":{"offset":-21600}}}'
patiently "$probe" -q /probeA -w 0 get 0x40000020 /system/clock/offset >"$root/arrivedA" || fail "get"
got=$(await /probeA "$root/arrivedA" "$offset")
[ "$got" = "$offset" ] || fail "get (or the publisher heard its own publish): '$got'"
echo "broker acceptance: ok"
