#!/bin/sh
# What a new user tries first, with the command-line client: a stale queue is flushed and
# logged when a program creates it, and a request reaches the broker's queue as its envelope.
# As root it runs in an IPC namespace of its own; otherwise it removes its queues at the end.
set -eu
cli=$1
if [ "$(id -u)" = 0 ] && [ -z "${QO_CLI_TEST_NS:-}" ] && command -v unshare >/dev/null; then
  QO_CLI_TEST_NS=1 exec unshare --ipc sh "$0" "$@"
fi
# Small queues: all queues of a user share one memory budget with every other queue test.
export QO_IPC_PREFIX="clitest$$_" QO_LOG_STDERR=1 QO_MQ_MAXMSG=4 QO_MQ_MSGSIZE=1024
log=$(mktemp)
got=$(mktemp)
trap '"$cli" remove /jekbus 2>/dev/null; "$cli" remove /pushpull 2>/dev/null; rm -f "$log" "$got"' EXIT

# A queue that finds no room in this user's queue memory, which every queue test shares.
no_memory() { grep -qE "Error in creating the queue. Error: (24|12)\$" "$1" 2>/dev/null; }

fail() {
  echo "cli acceptance: $1"
  cat "$log"
  if no_memory "$log"; then
    echo "cli acceptance: no queue memory left for this user (RLIMIT_MSGQUEUE); other queue tests hold it"
  fi
  exit 1
}

# Runs the client, again while it fails for want of queue memory (60 s at most); its
# standard error goes to the log.
patiently() {
  for _ in $(seq 300); do
    "$cli" "$@" 2>"$log" && return 0
    no_memory "$log" || return 1
    sleep 0.2
  done
  return 1
}

patiently create /jekbus || fail "create"
"$cli" send /jekbus "old one" "old two" "old three" 2>"$log" || fail "send"
"$cli" create /jekbus 2>"$log" || fail "create again"
grep -q "Flushed 3 stale messages from queue" "$log" || fail "no flush logged"

# The broker's side: a receive queue on "/pushpull" waiting for one message. Opening it
# flushes what waits there, so the request goes out only once the flush of a stale message
# has been logged.
patiently create /pushpull || fail "create /pushpull"
"$cli" send /pushpull "stale" 2>"$log" || fail "send to /pushpull"
"$cli" receive /pushpull 30000 >"$got" 2>"$log" &
reader=$!
for _ in $(seq 300); do
  grep -q "Flushed 1 stale messages from queue" "$log" && break
  kill -0 "$reader" 2>/dev/null || break
  sleep 0.1
done
grep -q "Flushed 1 stale messages from queue" "$log" || fail "the receiver did not open its queue"
"$cli" publish 0x40000020 '{"system":{"name":"x"}}' 2>>"$log" || fail "publish"
wait "$reader" || fail "nothing received"
expected='{"function":"publish","arg":{"comp_id":1073741856,"buffer":"{\"system\":{\"name\":\"x\"}}"}}'
[ "$(cat "$got")" = "$expected" ] || fail "got: $(cat "$got")"
echo "cli acceptance: ok"
