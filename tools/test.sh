#!/bin/sh
# Installs what is missing, builds, and runs every test: a normal build, then a build with
# the address and undefined-behaviour sanitizers, then a thread-sanitizer build of the tests
# labelled tsan, then each fuzz target for a bounded time. Every stage runs even when one
# before it failed; the summary at the end gives each stage's counts, the tests that passed
# only on a retry (with the last lines of their first failure) and its wall time, and the
# script exits non-zero when any stage failed. Warnings are errors here (QO_WERROR).
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
# Tests run twice as many at a time as there are cores: about half their time is spent
# waiting on timers, peers and queues, and each test program has a queue budget of its own.
test_jobs=${QO_TEST_JOBS:-$((jobs * 2))}
summary=""
failed_stages=""
targets=""     # when set, run_suite builds only these targets
ctest_args=""  # more ctest options for run_suite
retries=${QO_TEST_RETRIES:-2}  # further runs of the tests that failed, per stage
run_start=$(date +%s)

elapsed() {  # seconds since $1, as "12m 05s"
  s=$(( $(date +%s) - $1 ))
  printf '%dm %02ds' $((s / 60)) $((s % 60))
}

note() { summary="$summary$1
"; }

stage_failed() { failed_stages="$failed_stages${failed_stages:+, }$1"; }

# The tests a ctest log reports as failed, timed out or not run, one name a line (a skipped
# or disabled test is none of these).
failed_in() {
  grep -v -e '(Disabled)' -e '\*\*\*Skipped' "$1" | sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) \.*\*\*\*.*/\1/p'
}

# The last lines a ctest log (--output-on-failure) shows for a failed test: its output runs
# from its status line to the next status line or the totals.
first_failure_tail() {  # log, test name
  awk -v name="$2" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^[0-9]+% tests passed/ {
      if (inside) exit
      if ($0 ~ /\*\*\*/ && $4 == name) { inside = 1; head = $0; n = 0; next }
    }
    inside { lines[n++] = $0 }
    END {
      print "      " head
      while (n > 0 && lines[n - 1] ~ /^[[:space:]]*$/) n--
      for (i = (n > 8 ? n - 8 : 0); i < n; i++) print "      | " lines[i]
    }' "$1"
}

run_suite() {  # name, build dir, cmake options...
  name=$1; dir=$2; shift 2
  start=$(date +%s)
  log="$dir/ctest.log"
  if ! cmake -S . -B "$dir" -DQO_WERROR=ON -DQO_MQUEUE_SLOTS="$test_jobs" "$@" >/dev/null; then
    note "$name: CONFIGURE FAILED ($(elapsed "$start"))"; stage_failed "$name"; return 0
  fi
  # shellcheck disable=SC2086 # lists split on purpose
  if ! cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}; then
    note "$name: BUILD FAILED ($(elapsed "$start"))"; stage_failed "$name"; return 0
  fi
  first_status=0
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300 --resource-spec-file ctest_resources.json \
    $ctest_args) >"$log" 2>&1 || first_status=$?
  tail -n 40 "$log"
  counts=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  first_failed=$(failed_in "$log")
  still_failed=$first_failed
  # A test that failed gets up to $retries more runs; one that then passes is listed in the
  # summary with its first failure, so no failure goes unseen.
  attempt=1
  rm -f "$dir"/ctest.run*.log
  while [ -n "$still_failed" ] && [ "$attempt" -le "$retries" ]; do
    attempt=$((attempt + 1))
    # shellcheck disable=SC2086
    (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300 --resource-spec-file ctest_resources.json \
      $ctest_args --rerun-failed) >"$dir/ctest.run$attempt.log" 2>&1 || true
    still_failed=$(failed_in "$dir/ctest.run$attempt.log")
  done
  if [ -z "$counts" ] || { [ "$first_status" -ne 0 ] && [ -z "$first_failed" ]; }; then
    note "$name: ctest ended with exit $first_status and no test named as failed, see $log ($(elapsed "$start"))"
    stage_failed "$name"; return 0
  fi
  if [ -n "$still_failed" ]; then
    retried=$(printf '%s\n' "$first_failed" | grep -vxF "$still_failed" || true)
  else
    retried=$first_failed
  fi
  n_retried=$(printf '%s' "$retried" | grep -c . || true)
  n_failed=$(printf '%s' "$still_failed" | grep -c . || true)
  note "$name: $counts at first; $n_retried passed only on a retry, $n_failed failed ($(elapsed "$start"))"
  for t in $retried; do
    note "  passed on a retry: $t; its first failure ended:
$(first_failure_tail "$log" "$t")"
  done
  for t in $still_failed; do note "  FAILED: $t (see $log and $dir/ctest.run*.log)"; done
  [ "$n_failed" -eq 0 ] || stage_failed "$name"
  return 0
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
  start=$(date +%s)
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQO_FUZZ=ON -DQO_WERROR=ON \
       -DBUILD_TESTING=OFF -DQO_BENCH=OFF >/dev/null &&
     cmake --build build-fuzz -j "$jobs" --target qo_fuzz_targets; then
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
      runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "build-fuzz/$name.log" | tail -n 1)
      if [ "$status" -eq 0 ]; then
        note "fuzz $name: clean, ${runs:-?} inputs in ${fuzz_each} s"
      else
        note "fuzz $name: FAILED (exit $status, see build-fuzz/$name.log)"
        stage_failed "fuzz"
      fi
    done
    note "fuzz: $fuzz_count targets ($(elapsed "$start"))"
  else
    note "fuzz: BUILD FAILED ($(elapsed "$start"))"; stage_failed "fuzz"
  fi
fi

printf '\nSummary (%s in all)\n%s' "$(elapsed "$run_start")" "$summary"
if [ -n "$failed_stages" ]; then
  printf 'FAILED stages: %s\n' "$failed_stages"
  exit 1
fi
printf 'All stages passed.\n'
