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
"$broker" 2>"$root/broker.log" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$root"' EXIT

fail() {
  echo "acceptance: $1"
  cat "$root/broker.log" "$root/probe.log" 2>/dev/null
  # errno 24 (EMFILE) or 12 (ENOMEM) at a queue's creation: the user's queue memory is used up.
  if grep -qE "Error: (24|12)\$" "$root/probe.log" 2>/dev/null; then
    echo "acceptance: no queue memory left for this user (RLIMIT_MSGQUEUE); other queue tests hold it"
  fi
  exit 1
}

# Serving once the tree is built (its request queue exists before that).
for _ in $(seq 300); do
  grep -q "using default tree as data tree" "$root/broker.log" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || break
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

"$probe" -q /probeA -w 0 register 0x40000020 2>>"$root/probe.log" || fail "register A"
"$probe" -q /probeB -w 0 register 1351 2>>"$root/probe.log" || fail "register B"
"$probe" -q /probeB -w 0 subscribe 1351 /system/status 2>>"$root/probe.log" || fail "subscribe"
"$probe" -q /probeA -w 0 publish 0x40000020 '{"system":{"status":{"state":"RUNNING"}}}' 2>>"$root/probe.log" || fail "publish"
: >"$root/arrivedB"
got=$(await /probeB "$root/arrivedB" '{"system":{"status":{"state":"RUNNING"}}}')
[ "$got" = '{"system":{"status":{"state":"RUNNING"}}}' ] || fail "notification: '$got'"

# The broker handles requests in order: a notification of A's own publish would come before
# the reply to its get.
offset='{"system":{"clock":{"offset":-21600}}}'
"$probe" -q /probeA -w 0 get 0x40000020 /system/clock/offset >"$root/arrivedA" 2>>"$root/probe.log" || fail "get"
got=$(await /probeA "$root/arrivedA" "$offset")
[ "$got" = "$offset" ] || fail "get (or the publisher heard its own publish): '$got'"
echo "broker acceptance: ok"
