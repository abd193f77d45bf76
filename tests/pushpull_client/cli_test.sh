#!/bin/sh
# What a new user tries first, with the command-line client: a stale queue is flushed and
# logged when a program creates it, and a request reaches the broker's queue as its envelope.
# As root it runs in an IPC namespace of its own; otherwise it removes its queues at the end.
set -eu
cli=$1
if [ "$(id -u)" = 0 ] && [ -z "${QO_CLI_TEST_NS:-}" ] && command -v unshare >/dev/null; then
  QO_CLI_TEST_NS=1 exec unshare --ipc sh "$0" "$@"
fi
export QO_IPC_PREFIX="clitest$$_" QO_LOG_STDERR=1
log=$(mktemp)
got=$(mktemp)
trap '"$cli" remove /jekbus 2>/dev/null; "$cli" remove /pushpull 2>/dev/null; rm -f "$log" "$got"' EXIT

"$cli" send /jekbus "old one" "old two" "old three"
"$cli" create /jekbus 2>"$log"
grep -q "Flushed 3 stale messages from queue" "$log" || { cat "$log"; exit 1; }

# The broker's side: a receive queue on "/pushpull" waiting for one message.
"$cli" receive /pushpull 5000 >"$got" 2>/dev/null &
reader=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
  "$cli" publish 0x40000020 '{"system":{"name":"x"}}' 2>/dev/null && break
  sleep 0.2
done
wait "$reader"
expected='{"function":"publish","arg":{"comp_id":1073741856,"buffer":"{\"system\":{\"name\":\"x\"}}"}}'
[ "$(cat "$got")" = "$expected" ] || { echo "got: $(cat "$got")"; exit 1; }
echo "cli acceptance: ok"
