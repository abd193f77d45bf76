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
for _ in $(seq 50); do
  grep -q "using default tree as data tree" "$root/broker.log" 2>/dev/null && break
  sleep 0.1
done

fail() { echo "acceptance: $1"; cat "$root/broker.log" "$root/probe.log"; exit 1; }

"$probe" -q /probeA -w 0 register 0x40000020 2>>"$root/probe.log" || fail "register A"
"$probe" -q /probeB -w 0 register 1351 2>>"$root/probe.log" || fail "register B"
"$probe" -q /probeB -w 0 subscribe 1351 /system/status 2>>"$root/probe.log" || fail "subscribe"
"$probe" -q /probeA -w 0 publish 0x40000020 '{"system":{"status":{"state":"RUNNING"}}}' 2>>"$root/probe.log" || fail "publish"
got=$("$probe" -q /probeB -w 1000 listen 2>/dev/null)
[ "$got" = '{"system":{"status":{"state":"RUNNING"}}}' ] || fail "notification: '$got'"
got=$("$probe" -q /probeA -w 1000 listen 2>/dev/null)
[ -z "$got" ] || fail "the publisher heard its own publish: '$got'"

got=$("$probe" -q /probeA -w 1000 get 0x40000020 /system/clock/offset 2>/dev/null)
[ "$got" = '{"system":{"clock":{"offset":-21600}}}' ] || fail "get: '$got'"
echo "broker acceptance: ok"
