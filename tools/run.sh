#!/bin/sh
# Installs what is missing, builds, and runs the data broker on its built-in default tree
# under a local root folder (./run-root), in the foreground with its log lines on the
# terminal, until Ctrl-C. Try it from a second terminal with pp_probe (see the hint printed).
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
root="$PWD/run-root"
# Queues of 10 x 8192 fit the limits a machine has without tuning. Outside commands (the
# queue monitor's reboot, the remote gateway's restart) go to the recording stand-ins, so
# trying the broker never reboots this machine: they land in run-root/standins.log.
export QO_ROOT="$root" QO_LOG_STDERR=1 QO_IPC_PREFIX=run_ QO_MQ_MAXMSG=10 QO_MQ_MSGSIZE=8192 \
  QO_RUNNER_DIR="$PWD/tests/standins" QO_STANDIN_LOG="$root/standins.log"
mkdir -p "$root/vum/data/logs" "$root/vum/others"
probe="QO_IPC_PREFIX=run_ QO_MQ_MAXMSG=10 QO_MQ_MSGSIZE=8192 build/tests/tools/pp_probe -q /probeA"
echo "Try: $probe register 0x40000020 && $probe get 0x40000020 /system/clock/offset"
exec build/software/common/pushpull_data/qo_pushpull_data
