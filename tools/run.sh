#!/bin/sh
# Installs what is missing, builds, and runs what the system has so far under a local root
# folder (./run-root), with log lines on the terminal.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
export QO_ROOT="$PWD/run-root" QO_LOG_STDERR=1 QO_IPC_PREFIX=run_
mkdir -p "$QO_ROOT/vum/data" "$QO_ROOT/vum/others"
echo '{"b":1,"a":[1,2],"b":"x"}' | build/tests/tools/roundtrip
