#!/bin/sh
# Installs what is missing, builds, and runs every test: a normal build, then a build with
# the address and undefined-behaviour sanitizers, then each fuzz target for a bounded time.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
summary=""

run_suite() {  # name, build dir, cmake options...
  name=$1; dir=$2; shift 2
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  log="$dir/ctest.log"
  status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) >"$log" 2>&1 || status=$?
  tail -n 40 "$log"
  summary="$summary$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
"
  return $status
}

run_suite "tests" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "sanitized tests" build-asan -DCMAKE_BUILD_TYPE=Debug -DQO_SANITIZE=ON -DQO_BENCH=OFF

# Fuzz targets, built with clang's libFuzzer, each for a bounded time.
if [ -f tests/fuzz/CMakeLists.txt ]; then
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQO_FUZZ=ON \
  -DBUILD_TESTING=OFF -DQO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target qo_fuzz_targets
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  mkdir -p "build-fuzz/corpus/$(basename "$f")"
  "$f" -max_total_time="${QO_FUZZ_SECONDS:-60}" -max_len=4096 -rss_limit_mb=2048 "build-fuzz/corpus/$(basename "$f")" 2>&1 | tail -n 3
  summary="${summary}fuzz $(basename "$f"): clean
"
done
fi

printf '\n%s' "$summary"
