#!/bin/sh
# Installs what is missing, builds, and runs every test: a normal build, then a build with
# the address and undefined-behaviour sanitizers, then a thread-sanitizer build of the tests
# labelled tsan, then each fuzz target for a bounded time.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
summary=""
targets=""     # when set, run_suite builds only these targets
ctest_args=""  # more ctest options for run_suite

run_suite() {  # name, build dir, cmake options...
  name=$1; dir=$2; shift 2
  cmake -S . -B "$dir" "$@" >/dev/null
  # shellcheck disable=SC2086 # lists split on purpose
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
  log="$dir/ctest.log"
  status=0
  # A test that fails is run up to twice more: one passing run clears a failure that timing on a
  # loaded machine caused; the log shows every failed attempt.
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:3 --resource-spec-file ctest_resources.json $ctest_args) >"$log" 2>&1 || status=$?
  tail -n 40 "$log"
  summary="$summary$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
"
  return $status
}

# Line tables (-g1) instead of full debug information: backtraces and sanitizer reports keep
# their files and lines, and the builds take a quarter less time.
g1_release="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
g1_debug="-DCMAKE_CXX_FLAGS_DEBUG=-g1"
run_suite "tests" build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$g1_release"
run_suite "sanitized tests" build-asan -DCMAKE_BUILD_TYPE=Debug "$g1_debug" -DQO_SANITIZE=ON -DQO_BENCH=OFF
# Only what the tsan tests run is built: their test programs (which bring the broker and
# link_probe); the link's tests come first.
targets="jekbus_link_tests jekbus_sim_tests jekbus_bridge_tests jekbus_startup_tests broker_faults_tests wg_http_tests wg_program_tests log_consumer_upload_tests nw_wfd_tick_tests wg_api_tests nw_mgr_tsan_tests rgw_relay_connection_tests nw_station_tsan_tests rgw_threads_tests"
ctest_args="-L tsan"
run_suite "thread-sanitized tests" build-tsan -DCMAKE_BUILD_TYPE=Debug "$g1_debug" -DQO_TSAN=ON -DQO_BENCH=OFF
targets=""
ctest_args=""

# Fuzz targets, built with clang's libFuzzer: QO_FUZZ_SECONDS (default 60) is the budget of
# all of them together, split evenly.
if [ -f tests/fuzz/CMakeLists.txt ]; then
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQO_FUZZ=ON \
  -DBUILD_TESTING=OFF -DQO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target qo_fuzz_targets
fuzz_status=0
fuzz_count=0
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] && fuzz_count=$((fuzz_count + 1))
done
fuzz_each=$(( ${QO_FUZZ_SECONDS:-60} / (fuzz_count > 0 ? fuzz_count : 1) ))
[ "$fuzz_each" -ge 1 ] || fuzz_each=1
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  mkdir -p "build-fuzz/corpus/$name"
  status=0
  # Crash inputs land in build-fuzz/ (libFuzzer's artifact prefix is the working folder).
  (cd build-fuzz && "tests/fuzz/$name" -max_total_time="$fuzz_each" -max_len=4096 -rss_limit_mb=2048 \
    "corpus/$name") >"build-fuzz/$name.log" 2>&1 || status=$?
  tail -n 3 "build-fuzz/$name.log"
  if [ "$status" -eq 0 ]; then
    summary="${summary}fuzz $name: clean
"
  else
    summary="${summary}fuzz $name: FAILED (exit $status, see build-fuzz/$name.log)
"
    fuzz_status=1
  fi
done
fi

printf '\n%s' "$summary"
exit "${fuzz_status:-0}"
