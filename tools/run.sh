#!/bin/sh
# Installs what is missing, builds, and runs under a local root folder (./run-root) the data
# broker on its built-in default tree, then jek_sim with two unit boards (the bring-up
# scenario, its frames in run-root/frames.log) and the bus bridge qo_JEKBUS on it. The log
# lines of the broker and the bridge (run-root/broker.log, run-root/bridge.log) follow on the
# terminal until Ctrl-C, which stops them all by pid. The web gateway (127.0.0.1:8080), the
# debug logger and the firmware manager start too; their lines go to run-root/gateway.log,
# run-root/programs.log and run-root/fwmgr.log.
# Try it from a second terminal with pp_probe (see the hints printed and the README).
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
root="$PWD/run-root"
# Queues of 10 x 8192 fit the limits a machine has without tuning (the default tree's /system
# reply is about 7.9 KB). Outside commands (the queue monitor's reboot, the remote gateway's
# restart) go to the recording stand-ins, so trying the broker never reboots this machine:
# they land in run-root/standins.log.
export QO_ROOT="$root" QO_LOG_STDERR=1 QO_IPC_PREFIX=run_ QO_MQ_MAXMSG=10 QO_MQ_MSGSIZE=8192 \
  QO_RUNNER_DIR="$PWD/tests/standins" QO_STANDIN_LOG="$root/standins.log"
mkdir -p "$root/vum/data/logs/debug" "$root/vum/others" "$root/dev" "$root/vum/html" "$root/etc"
[ -f "$root/etc/syslog.conf" ] ||
  printf '# LNX_VUM_DEBG_LOGGER log level\n*.notice\t\t /vum/data/logs/debug/syslog.txt\n' >"$root/etc/syslog.conf"
[ -f "$root/vum/html/index.html" ] || echo '<html><body>Controller</body></html>' >"$root/vum/html/index.html"
: >"$root/broker.log"
: >"$root/bridge.log"
: >"$root/gateway.log"
: >"$root/programs.log"
broker="" sim="" bridge="" gateway="" follow="" others=""
stop() {
  trap - INT TERM EXIT
  for pid in $others $gateway $bridge $sim $broker $follow; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM
build/software/common/pushpull_data/qo_pushpull_data 2>>"$root/broker.log" &
broker=$!
tail -n +1 -f "$root/broker.log" "$root/bridge.log" "$root/gateway.log" &
follow=$!
# The bridge registers once the broker serves; a bridge that finds no broker waits 1000 s.
tries=0
until grep -q -e "using default tree as data tree" -e "Default and saved trees merged" "$root/broker.log"; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] && kill -0 "$broker" 2>/dev/null || { echo "run.sh: the broker did not start" >&2; exit 1; }
  sleep 0.1
done
: >"$root/frames.log"
python3 tests/jek_sim/jek_sim --port "$root/dev/ttymxc0" --control "$root/sim.sock" --log "$root/frames.log" \
  --scenario tests/jek_sim/bringup.json 2>>"$root/frames.log" &
sim=$!
tries=0
until grep -q " ready" "$root/frames.log"; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] && kill -0 "$sim" 2>/dev/null || { echo "run.sh: jek_sim did not start" >&2; exit 1; }
  sleep 0.1
done
build/software/common/jekbus/qo_JEKBUS 2>>"$root/bridge.log" &
bridge=$!
build/software/common/webserver_gateway/qo_webserver_gateway -sRemote -i127.0.0.1 -p8080 2>>"$root/gateway.log" &
gateway=$!
# The debug logger: hourly files of run-root/vum/data/logs/debug/syslog.txt, its level from /logs.
# Programs that only take a few notifications get short queues: the user's queue memory
# (800 KB on many machines) must leave room for the probes of the README.
QO_MQ_MAXMSG=4 build/software/common/debug_logger/qo_debug_logger 2>>"$root/programs.log" &
logger=$!
others="$others $logger"
# The firmware manager, with a package key of this run's own (run-root/fwkey) and a runner
# folder of the real unzip and the recording systemctl, so packages made with fwpack install
# here and a reboot is only recorded. Its lines go to run-root/fwmgr.log.
mkdir -p "$root/vum/fw" "$root/runner"
ln -sf /usr/bin/unzip "$root/runner/unzip"
ln -sf "$PWD/tests/standins/systemctl" "$root/runner/systemctl"
[ -f "$root/fwkey.pub" ] || build/tests/fw_package/fwpack --keygen "$root/fwkey" >/dev/null
: >"$root/fwmgr.log"
QO_RUNNER_DIR="$root/runner" QO_FW_PUBKEY=$(cat "$root/fwkey.pub") QO_MQ_MAXMSG=3 \
  build/software/common/firmware_manager/qo_firmware_manager 2>>"$root/fwmgr.log" &
others="$others $!"
probe="QO_IPC_PREFIX=run_ QO_MQ_MAXMSG=10 QO_MQ_MSGSIZE=8192 build/tests/tools/pp_probe -q"
echo "Try: $probe /probeA register 0x40000018 && $probe /probeA get 0x40000018 /system/clock/offset"
echo "The boards' two ports: $probe /probeC register 1354 && $probe /probeC publish 1354 '{\"system\":{\"ports\":[{\"id\":1,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"1\"}},{\"id\":2,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"2\"}}]}}'"
echo "The boards' frames: tail -f run-root/frames.log"
echo "The web gateway: curl -i http://127.0.0.1:8080/index.html"
echo "The debug logger's next hourly file: kill -ALRM $logger"
echo "The firmware manager (after its 10-s start pause): $probe /probeA get 0x40000018 /system/ports"
wait "$broker"
