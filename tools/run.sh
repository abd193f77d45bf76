#!/bin/sh
# Installs what is missing, builds what it starts (and the tools of the README's first steps),
# and runs under a local root folder (./run-root) the data broker on its built-in default
# tree, the board simulator jek_sim with two unit boards and the bus bridge on it, the web
# gateway on 127.0.0.1:8080, the debug logger and the firmware manager. Each program's lines
# go to a file under run-root (each turned over at 4 MB, the one before kept as NAME.log.1);
# the terminal shows a short status, and "all started" once each program answers or has shown
# that it is ready and a web session opens, then what to try next; a program that is not ready
# is named with the line of its log that says what failed. Ctrl-C stops them all, by pid, and removes the queues of
# the run, however run.sh ends. One run.sh at a time runs on a run-root: a second one refuses
# and names the first.
#
#   tools/run.sh [--no-build] [--build DIR] [--root DIR]
#
# --no-build starts what DIR (default build) holds; --root puts the run's root elsewhere.
set -eu
cd "$(dirname "$0")/.."
src=$PWD
build="$src/build" root="$src/run-root" make=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) make=0 ;;
    --build) mkdir -p "$2"; build=$(cd "$2" && pwd); shift ;;
    --root) mkdir -p "$2"; root=$(cd "$2" && pwd); shift ;;
    *) echo "usage: tools/run.sh [--no-build] [--build DIR] [--root DIR]" >&2; exit 2 ;;
  esac
  shift
done
say() { echo "run.sh: $*"; }
# A Ctrl-C from the first moment ends run.sh, and once the lock is held the stop below ends
# everything it started: without a trap the shell goes on when the command it waits for
# outlives the signal.
trap 'exit 130' INT TERM HUP
programs="qo_pushpull_data qo_JEKBUS qo_webserver_gateway qo_debug_logger qo_firmware_manager"
# qo_usb and qo_download_manager: docs/firmware.md starts them by hand; qo_log_consumer:
# docs/remote-gateway.md
tools="pp_probe fwpack fwcheck qo_usb qo_download_manager qo_log_consumer"
log_limit=4194304
probe_bin="$build/tests/tools/pp_probe"
pids=""
# The queues this run's programs make, as the system names them (run_ is put before each):
# the broker's two (requests, liveness), the bridge's, the gateway's and its sessions', the
# debug logger's, the firmware manager's three, and the ready probe's. A program stopped in
# order removes its own; one killed or crashed leaves them, so the stop removes each that no
# process holds any more (another run's programs hold theirs), and the queue memory is given
# back.
run_queues="/pushpull /pushpull.alive /jekbus /wgwRemote $(seq -f /wgwRemote.R.%g 0 9) /debug_logger /fwmgr /imxFwMgr /usbFwMgr /run_ready"
# A process and all it started, by pid, the deepest first. The build runs in the background,
# where the shell's children ignore Ctrl-C: the stop ends it this way.
stop_tree() {  # pid
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do stop_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
building="" ticker=""
stop() {
  trap - INT TERM HUP EXIT
  for pid in $building $ticker; do stop_tree "$pid"; done
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  # Each program's orderly stop is bounded; one that hangs past 15 s is killed.
  tries=0
  for pid in $pids; do
    while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 150 ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  # shellcheck disable=SC2086 # the names split on purpose
  "$probe_bin" unheld-remove $run_queues 2>/dev/null || true
  # The EEPROM library's semaphore of this run's prefix: every program of the run has ended.
  [ -z "$pids" ] || rm -f /dev/shm/sem.run_eep
}
mkdir -p "$root"
# A second run.sh on this root would empty the first one's logs and start a second broker on
# the same request queue. The lock is held by run.sh and, inherited, by the programs it starts,
# so programs left behind by a killed run.sh still hold it.
exec 9>>"$root/run.lock"
if ! flock -n 9; then
  other=$(cat "$root/run.sh.pid" 2>/dev/null || true)
  if [ -n "$other" ] && kill -0 "$other" 2>/dev/null; then
    say "another run.sh (pid $other) is running on $root: stop it with Ctrl-C in its terminal (or kill $other) first"
  else
    say "programs of an earlier run still run on $root: stop them with kill \$(cut -d' ' -f1 $root/run.pids)"
  fi
  exit 1
fi
echo $$ >"$root/run.sh.pid"
trap stop EXIT
if [ "$make" = 1 ]; then
  tools/deps.sh --run
  launcher=""
  # ccache only where its cache can be written: under sudo or a test's user HOME may still be
  # root's, and every compile would then fail.
  cache=$(ccache -k cache_dir 2>/dev/null || true)
  if [ -n "$cache" ] && mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  fi
  # Under sudo the build is the invoking user's, as the pages' own build commands are: a
  # build folder of root's would refuse them ("Permission denied").
  . tools/build_user.sh
  as_invoking_user "$build" run.sh
  if [ -n "$as_user" ]; then
    launcher=""
    cache=$($as_user ccache -k cache_dir 2>/dev/null || true)
    # shellcheck disable=SC2016 # expanded by the inner shell
    if [ -n "$cache" ] && $as_user sh -c 'mkdir -p "$1" && [ -w "$1" ]' sh "$cache" 2>/dev/null; then
      launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
    fi
    say "building as ${SUDO_USER:-uid $SUDO_UID}, whose $build it is (the programs run as root)"
  fi
  say "building $programs $tools in $build (about 2 minutes on 8 cores the first time, about 5 on 2 cores, more on a busy machine; seconds after that; lines in ${root#"$PWD"/}/build.log)"
  : >"$root/build.log"
  # Ninja counts the steps of the whole build ("[done/all]"), so the line a minute can say how
  # far it is. A folder configured with make (an older run.sh) is configured afresh: cmake
  # refuses another generator in a folder.
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  # shellcheck disable=SC2086 # the lists split on purpose
  { $as_user cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $launcher &&
      NINJA_STATUS="[%f/%t] " $as_user cmake --build "$build" -j "$(nproc)" --target $programs $tools
    echo "build status $?"; } >>"$root/build.log" 2>&1 &
  building=$!
  # A line a minute, so that a long first build is not taken for a hang: the steps finished of
  # all the build's steps (cmake's check of its own files, which comes first, left out), never
  # fewer than the minute before and never all of them before the build has ended.
  while sleep 60 && kill -0 "$building" 2>/dev/null; do
    progress=$(grep -a -E '^\[[0-9]+/[0-9]+\] ' "$root/build.log" | grep -a -v -E 'Re-checking|Re-running CMake' |
      sed -n 's/^\[\([0-9]*\)\/\([0-9]*\)\].*/\1 \2/p' | tail -n 1)
    if [ -z "$progress" ]; then
      say "still building (configuring)"
      continue
    fi
    set -- $progress
    percent=$(($1 * 100 / $2))
    [ "$percent" -lt 100 ] || percent=99
    [ "$percent" -ge "${shown:-0}" ] || percent=$shown
    shown=$percent
    say "still building: $1 of $2 steps done ($percent %)"
  done &
  ticker=$!
  tail -n +1 -f "$root/build.log" --pid=$building | grep --line-buffered -E 'Linking|error:' || true
  kill "$ticker" 2>/dev/null || true
  building="" ticker=""
  # A Ctrl-C reaches the build first; what ended it is no failure of the build.
  if grep -q "interrupted by user" "$root/build.log"; then exit 130; fi
  grep -q "build status 0" "$root/build.log" || { tail -n 30 "$root/build.log"; say "the build failed"; exit 1; }
fi
bin() { find "$build/software" -name "$1" -type f | head -n 1; }
rel=${root#"$PWD"/}
# Outside commands (the queue monitor's reboot, the syslog restart) go to the recording
# stand-ins, so trying the programs never reboots this machine: see run-root/standins.log.
#
# Queue memory: every queue of a user counts against 800 KB (`ulimit -q`, 819200 bytes), at
# its messages x (their size + about 90 bytes). The broker's and the bridge's queues take
# 10 x 8 KB, the debug logger's 4 x 8 KB; the web gateway and the firmware manager get the
# /system replies (11 to 12 KB once the boards are up), so theirs (one, and three) take
# 16-KB messages, fewer of them (5 and 2). All of run.sh comes to about 380 KB; the README's
# probes take 3 x 16 KB each (49 KB), so the five of the walk-through fit beside it.
# The bridge's /system grows with the alert history (about 300 bytes an entry, rings of 100
# per list: some 40 KB with the alarms' ring full, 100 KB with all three), more than messages
# the budget allows it several of; when a message cannot hold it the bridge asks its members
# one by one, each of which fits 8 KB.
#
# Those 16-KB messages need the kernel's fs.mqueue.msgsize_max at 16384 or more; its default
# is 8192, which only a process with CAP_SYS_RESOURCE may exceed (a container's root often
# lacks it: mq_open then fails with error 22). Raised here when it is lower, and said so.
need=16384
have=$(cat /proc/sys/fs/mqueue/msgsize_max 2>/dev/null || echo "$need")
if [ "$have" -lt "$need" ]; then
  if echo "$need" 2>/dev/null >/proc/sys/fs/mqueue/msgsize_max; then
    say "raised fs.mqueue.msgsize_max from $have to $need (16-KB messages of the gateway and firmware manager)"
  else
    say "fs.mqueue.msgsize_max is $have, below $need: as root, run 'sysctl fs.mqueue.msgsize_max=$need' first"
    exit 1
  fi
fi
export QO_ROOT="$root" QO_LOG_STDERR=1 QO_IPC_PREFIX=run_ QO_MQ_MAXMSG=10 QO_MQ_MSGSIZE=8192 \
  QO_RUNNER_DIR="$src/tests/standins" QO_STANDIN_LOG="$root/standins.log"
mkdir -p "$root/vum/data/logs/debug" "$root/vum/others" "$root/dev" "$root/vum/html" "$root/etc" "$root/vum/fw" \
  "$root/runner"
[ -f "$root/etc/syslog.conf" ] ||
  printf '# LNX_VUM_DEBG_LOGGER log level\n*.notice\t\t /vum/data/logs/debug/syslog.txt\n' >"$root/etc/syslog.conf"
# The web application's pages are not part of this project: a placeholder page stands in.
[ -f "$root/vum/html/index.html" ] ||
  echo '<html><body>Controller: the web application is not part of this project; its API answers under /api/v1.</body></html>' \
    >"$root/vum/html/index.html"
for f in broker.log bridge.log gateway.log programs.log fwmgr.log frames.log run.pids; do : >"$root/$f"; done
# docs/firmware.md's USB block makes a stand-in I2C device: left behind, every program would
# take it for its EEPROM and log "Failed to set Slave Address" at each start.
rm -f "$root/dev/i2c-0"
started() {  # name, pid, log
  pids="$2 $pids"
  echo "$2 $1" >>"$root/run.pids"
  printf 'run.sh: %-17s pid %-8s lines in %s\n' "$1" "$2" "${3#"$PWD"/}"
}
# The line of a log that says what failed, with its cause in words one can look up: the
# queue memory (error 24, EMFILE, said as "Too many open files"), the port, the kernel's
# message size (error 22). Otherwise the last line of an error or a failure that is not one
# of the expected start-up lines (README, Troubleshooting), or else the last line.
expected_lines='ERR_CODE : 2$|No saved configuration found|component not Registered|EEPROM Semaphore not exist|Failed to open I2C|Default Manufacturer Data loaded|file doesn.t exist|not found|devimage not received|Failed to open INC|devAddr is not an integer|message_queue_create_and_error_handling: open'
cause() {  # file
  line=$(grep -a -E 'Error: 24|[(](error )?24[)]|ERR_CODE ?: ?24|errno 24|Too many open files' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    echo "queue memory used up: $(id -un)'s queues take all of its queue memory (ulimit -q, 800 KB on most machines), in every namespace of this machine (README, Troubleshooting)"
  else
    line=$(grep -a -E 'Failed to bind|Address already in use' "$1" | tail -n 1)
    if [ -n "$line" ]; then
      holder=$(ss -Hltnp 'sport = :8080' 2>/dev/null | grep -o 'users:(("[^"]*",pid=[0-9]*' | head -n 1 |
        sed 's/users:(("\([^"]*\)",pid=\([0-9]*\)/\1 (pid \2)/')
      echo "port 8080 in use by ${holder:-another program (ss -ltnp 'sport = :8080', as root, names it)}"
    else
      line=$(grep -a -E '[(]error 22[)]|ERR_CODE ?: ?22' "$1" | tail -n 1)
      if [ -n "$line" ]; then
        echo "queue messages larger than the kernel allows (fs.mqueue.msgsize_max)"
      else
        line=$(grep -a -i -E 'error|fail|unable|cannot|refus|exiting' "$1" | grep -a -v -E "$expected_lines" | tail -n 1)
      fi
    fi
  fi
  [ -n "$line" ] || line=$(tail -n 1 "$1")
  echo "$line" | cut -c 1-200
}
not_ready() {  # what, file
  said=$(cause "$2")
  if [ "$(echo "$said" | wc -l)" -gt 1 ]; then
    say "$1 is not ready: $(echo "$said" | head -n 1); in ${2#"$PWD"/}: $(echo "$said" | tail -n 1)"
  else
    say "$1 is not ready; in ${2#"$PWD"/}: $said"
  fi
  exit 1
}
await() {  # what, pid, file, pattern...
  what=$1 pid=$2 file=$3; shift 3
  tries=0
  until grep -q "$@" "$file"; do
    tries=$((tries + 1))
    [ "$tries" -le 150 ] && kill -0 "$pid" 2>/dev/null || not_ready "$what" "$file"
    sleep 0.1
  done
}
"$(bin qo_pushpull_data)" >>"$root/broker.log" 2>&1 &
started "data broker" $! "$root/broker.log"
broker=$!
# The bridge registers once the broker serves; a bridge that finds no broker waits 1000 s.
await "the data broker" "$broker" "$root/broker.log" -e "using default tree as data tree" -e "Default and saved trees merged"
python3 tests/jek_sim/jek_sim --port "$root/dev/ttymxc0" --control "$root/sim.sock" --log "$root/frames.log" \
  --scenario tests/jek_sim/bringup.json >>"$root/frames.log" 2>&1 &
started "board simulator" $! "$root/frames.log"
await "jek_sim" $! "$root/frames.log" " ready"
"$(bin qo_JEKBUS)" >>"$root/bridge.log" 2>&1 &
started "bus bridge" $! "$root/bridge.log"
bridge=$!
QO_MQ_MAXMSG=5 QO_MQ_MSGSIZE=16384 \
  "$(bin qo_webserver_gateway)" -sRemote -i127.0.0.1 -p8080 >>"$root/gateway.log" 2>&1 &
started "web gateway" $! "$root/gateway.log"
gateway=$!
# The debug logger: hourly files of run-root/vum/data/logs/debug/syslog.txt, its level from /logs.
QO_MQ_MAXMSG=4 "$(bin qo_debug_logger)" >>"$root/programs.log" 2>&1 &
started "debug logger" $! "$root/programs.log"
logger=$!
# The firmware manager, with a package key of this run's own (run-root/fwkey) and a runner
# folder of the real unzip and the recording systemctl, so packages made with fwpack install
# here and a reboot is only recorded.
ln -sf "$(command -v unzip)" "$root/runner/unzip"
ln -sf "$src/tests/standins/systemctl" "$root/runner/systemctl"
[ -f "$root/fwkey.pub" ] || "$build/tests/fw_package/fwpack" --keygen "$root/fwkey" >/dev/null
QO_RUNNER_DIR="$root/runner" QO_FW_PUBKEY=$(cat "$root/fwkey.pub") QO_MQ_MAXMSG=2 QO_MQ_MSGSIZE=16384 \
  "$(bin qo_firmware_manager)" >>"$root/fwmgr.log" 2>&1 &
started "firmware manager" $! "$root/fwmgr.log"
fwmgr=$!
# Ready: the broker answers a probe (under the log consumer's id, which nothing here uses;
# the probe's queue is removed after), each program has registered and shown its loop, and
# the page on 8080 is this gateway's placeholder, not whatever else may hold the port.
# What the probe says is shown when it fails: its queue may not be made (queue memory used up
# by queues of this user elsewhere on the machine), which the broker's log cannot tell.
if ! QO_MQ_MAXMSG=2 "$probe_bin" -q /run_ready -w 0 register 0x40000010 >"$root/probe.log" 2>&1 ||
  ! QO_MQ_MAXMSG=2 "$probe_bin" -q /run_ready -w 0 get 0x40000010 /version >>"$root/probe.log" 2>&1; then
  if grep -q "Too many open files" "$root/probe.log"; then
    not_ready "the ready probe of the data broker" "$root/probe.log"
  fi
  tail -n 3 "$root/probe.log" | sed 's/^/run.sh: the probe: /'
  not_ready "the data broker (it answers no probe)" "$root/broker.log"
fi
QO_MQ_MAXMSG=2 "$probe_bin" -q /run_ready -w 0 unregister 0x40000010 >/dev/null 2>&1 || true
QO_MQ_MAXMSG=2 "$probe_bin" -q /run_ready remove 2>/dev/null || true
# The four are watched together, each turn: one that ends, or the gateway that says it cannot
# serve (its port taken), is named at once, not after the others' waits.
ready() {  # what, pid, file, pattern, failure pattern: 0 once ready
  grep -q -e "$4" "$3" && return 0
  kill -0 "$2" 2>/dev/null || not_ready "$1" "$3"
  [ -z "$5" ] || ! grep -q -e "$5" "$3" || not_ready "$1" "$3"
  return 1
}
waiting="bridge logger fwmgr gateway" tries=0
while [ -n "$waiting" ]; do
  left=""
  for name in $waiting; do
    case $name in
      bridge) ready "the bus bridge" "$bridge" "$root/bridge.log" "pushpull register success" "" ;;
      logger) ready "the debug logger" "$logger" "$root/programs.log" "Subscribed to pushpull queue" "" ;;
      fwmgr) ready "the firmware manager" "$fwmgr" "$root/fwmgr.log" "waiting for message" "" ;;
      gateway) ready "the web gateway" "$gateway" "$root/gateway.log" "serving on 127.0.0.1:8080" \
        "Failed to start the web server" ;;
    esac || left="$left $name"
  done
  waiting=$left tries=$((tries + 1))
  # 40 s: the firmware manager's start pause (10 s) and its registration, on a loaded machine.
  if [ -n "$waiting" ] && [ "$tries" -gt 400 ]; then
    # shellcheck disable=SC2086 # the first of the list
    set -- $waiting
    case $1 in
      bridge) not_ready "the bus bridge" "$root/bridge.log" ;;
      logger) not_ready "the debug logger" "$root/programs.log" ;;
      fwmgr) not_ready "the firmware manager" "$root/fwmgr.log" ;;
      gateway) not_ready "the web gateway" "$root/gateway.log" ;;
    esac
  fi
  [ -z "$waiting" ] || sleep 0.1
done
curl -s --max-time 5 http://127.0.0.1:8080/index.html | grep -q "Controller: the web application" ||
  not_ready "the web gateway (http://127.0.0.1:8080/ answers something else: ss -ltnp 'sport = :8080')" \
    "$root/gateway.log"
# One web session, as a browser opens it: its queue (5 messages of 16 KB, made at its first
# Retrieve) must find room in the queue memory that is left, which the pages' probes and other
# runs of this user share. Opened and closed again, so that "all started" means a browser gets
# a session.
session=$(curl -s --max-time 10 -X POST http://127.0.0.1:8080/api/v1/Endpoints/run-ready/Connect || true)
token=$(echo "$session" | grep -o '"token":"[^"]*"' | cut -d'"' -f4)
answer=$(echo "$session" | grep -o '"message":"[^"]*"' | cut -d'"' -f4)
if [ -n "$token" ]; then
  session=$(curl -s --max-time 10 -H "User-Token: $token" \
    http://127.0.0.1:8080/api/v1/Messages/run-ready/Retrieve || true)
  answer=$(echo "$session" | grep -o '"message":"[^"]*"' | cut -d'"' -f4)
  case "$session" in "" | *failed* | *"no place"*) token_read= ;; *) token_read=1 ;; esac
fi
if [ -z "$token" ] || [ -z "${token_read:-}" ]; then
  not_ready "the web gateway (no web session: \"${answer:-no answer}\"; a session's queue takes 5 x 16 KB)" \
    "$root/gateway.log"
fi
curl -s --max-time 10 -o /dev/null -X DELETE -H "User-Token: $token" \
  http://127.0.0.1:8080/api/v1/Endpoints/run-ready/Disconnect || true
cat <<EOF
run.sh: all started; Ctrl-C stops them. Every frame on the bus: tail -f $rel/frames.log
Next, from a second terminal in $PWD:
  export QO_IPC_PREFIX=run_ QO_MQ_MAXMSG=3 QO_MQ_MSGSIZE=16384
  P=${probe_bin#"$PWD"/}
  \$P -q /probeA register 0x40000018
  \$P -q /probeA get 0x40000018 /system/clock/offset   # the broker answers
  curl -i http://127.0.0.1:8080/index.html             # the web gateway's placeholder page
Then the README's first steps and docs/walkthrough.md. Each program's lines: $rel/*.log.
EOF
# A short status: a program that ends is named here, with its log. A log past the limit
# turns over (the programs append, so they go on at the start of the emptied file).
while kill -0 "$broker" 2>/dev/null; do
  # run-root removed under the programs: the broker can no longer save the tree (every change
  # would be lost at the stop), the logs and the simulator's port are gone.
  if [ ! -d "$root/vum/data" ]; then
    say "$rel was deleted while the programs ran: the broker cannot save the tree there (every change since would be lost at the stop) and their logs are gone; stopping them: start tools/run.sh again"
    exit 1
  fi
  for f in "$root"/*.log; do
    size=$(stat -c %s "$f" 2>/dev/null) || size=0
    case $size in '' | *[!0-9]*) size=0 ;; esac
    [ "$size" -gt "$log_limit" ] && cp "$f" "$f.1" && : >"$f"
  done
  for pid in $pids; do
    kill -0 "$pid" 2>/dev/null && continue
    status=0
    wait "$pid" || status=$?
    say "$(awk -v p="$pid" '$1 == p { $1 = ""; print substr($0, 2) }' "$root/run.pids") (pid $pid) ended with status $status"
    pids=$(echo "$pids" | sed "s/\b$pid\b//")
  done
  sleep 1
done
say "the data broker ended: see $rel/broker.log"
