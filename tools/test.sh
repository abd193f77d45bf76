#!/bin/sh
# Installs what is missing, builds, and runs every test: a normal build, then a build with the
# address and undefined-behaviour sanitizers (clang's), then a thread-sanitizer build of the
# tests labelled tsan, then each fuzz target for a bounded time. Every stage runs even when
# one before it failed; the summary at the end gives each stage's counts, the tests that
# passed only on a retry (with the last lines of their first failure), the tests that failed
# every attempt (with the last lines of their last failure), the skipped tests with their
# reason, and its wall time; the script exits non-zero when any stage failed. Failures are
# read from what ctest writes for machines (its failed-tests record and JUnit files,
# ctest*.xml in each build folder), so every test name counts, spaces and all. Warnings are
# errors (QO_WERROR).
#
# Environment:
#   QO_TEST_JOBS     tests run at a time (default twice the cores)
#   QO_BUILD_JOBS    compile jobs (default the cores)
#   QO_TEST_RETRIES  further runs of the tests that failed, per stage (default 2)
#   QO_TEST_STRICT   true: a test that passes only on a retry fails its stage (default true
#                    under CI, CI=true; false elsewhere, where a retry that passes is listed)
#   QO_TEST_STAGES   the stages to run, of "tests asan tsan fuzz" (default all)
#   QO_TEST_FILTER   only the tests whose names match this ctest -R expression
#   QO_TEST_TARGETS  build only these targets in the test stages (with QO_TEST_FILTER, to
#                    check one part quickly)
#   QO_FUZZ_SECONDS  the fuzz targets' budget together (default 60)
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
jobs=$(nproc)
build_jobs=${QO_BUILD_JOBS:-$jobs}
stages=${QO_TEST_STAGES:-tests asan tsan fuzz}
# Tests run twice as many at a time as there are cores: about half their time is spent
# waiting on timers, peers and queues, and each test program has a queue budget of its own.
test_jobs=${QO_TEST_JOBS:-$((jobs * 2))}
summary=""
failed_stages=""
targets=""     # when set, run_suite builds only these targets
ctest_args=""  # more ctest options for run_suite
retries=${QO_TEST_RETRIES:-2}
# A flaky test hides the next fault; strict makes one that passes only on a retry fail the run.
if [ "${CI:-}" = true ]; then strict=${QO_TEST_STRICT:-true}; else strict=${QO_TEST_STRICT:-false}; fi
run_start=$(date +%s)

elapsed() {  # seconds since $1, as "12m 05s"
  s=$(( $(date +%s) - $1 ))
  printf '%dm %02ds' $((s / 60)) $((s % 60))
}

note() { summary="$summary$1
"; }

stage_failed() { failed_stages="$failed_stages${failed_stages:+, }$1"; }

wanted() { case " $stages " in *" $1 "*) return 0 ;; esac; return 1; }

# The tests the last ctest round named as failed, timed out or not run, one name a line
# (names may hold spaces: a table test's "# GetParam() = ..."), from ctest's own record of
# them. ctest rewrites that record only when a test failed, so ctest_round dates it to 1970
# first: a record still of that date is the previous round's.
failed_in() {  # build dir
  f="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$f" ] && [ "$(stat -c %Y "$f")" -ne 0 ] || return 0
  sed 's/^[0-9]*://' "$f"
}

# The last lines of a test's output in a ctest JUnit file, indented for the summary.
failure_tail() {  # junit file, test name
  python3 tools/ctest_results.py tail "$1" "$2" 8 | sed 's/^/      | /'
}

# One ctest round in the stage's build folder, writing its JUnit file and log; its exit
# status. With --rerun-failed it runs the tests the round before named as failed.
ctest_round() {  # dir, junit file name, log, more ctest options...
  d=$1; junit=$2; out=$3; shift 3
  rm -f "$d/$junit"
  if [ -f "$d/Testing/Temporary/LastTestsFailed.log" ]; then touch -d @0 "$d/Testing/Temporary/LastTestsFailed.log"; fi
  # shellcheck disable=SC2086 # lists split on purpose
  (cd "$d" && ctest --output-on-failure -j "$test_jobs" --timeout 300 --resource-spec-file ctest_resources.json \
    --output-junit "$junit" ${QO_TEST_FILTER:+-R "$QO_TEST_FILTER"} $ctest_args "$@") >"$out" 2>&1
}

# The builds use Ninja (on 2 cores a tenth faster than make). A folder that an older run
# configured with make, or with another compiler than the one now asked for, is configured
# afresh: cmake refuses another generator in a folder and half keeps another compiler.
configure() {  # build dir, cmake options...
  d=$1; shift
  if [ -f "$d/CMakeCache.txt" ]; then
    want_cxx=$(printf '%s\n' "$@" | sed -n 's/^-DCMAKE_CXX_COMPILER=//p')
    if ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$d/CMakeCache.txt" ||
       { [ -n "$want_cxx" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$want_cxx\$" "$d/CMakeCache.txt"; }; then
      rm -rf "$d/CMakeCache.txt" "$d/CMakeFiles"
    fi
  fi
  cmake -G Ninja -S . -B "$d" "$@" >/dev/null
}

run_suite() {  # name, build dir, cmake options...
  name=$1; dir=$2; shift 2
  start=$(date +%s)
  log="$dir/ctest.log"
  if ! configure "$dir" -DQO_WERROR=ON -DQO_MQUEUE_SLOTS="$test_jobs" "$@"; then
    note "$name: CONFIGURE FAILED ($(elapsed "$start"))"; stage_failed "$name"; return 0
  fi
  build_targets=${QO_TEST_TARGETS:-$targets}
  # shellcheck disable=SC2086 # lists split on purpose
  if ! cmake --build "$dir" -j "$build_jobs" ${build_targets:+--target $build_targets}; then
    note "$name: BUILD FAILED ($(elapsed "$start"))"; stage_failed "$name"; return 0
  fi
  rm -f "$dir"/ctest.run*.log "$dir"/ctest.run*.xml "$dir/Testing/Temporary/LastTestsFailed.log"
  first_status=0
  ctest_round "$dir" ctest.xml "$log" || first_status=$?
  tail -n 40 "$log"
  counts=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  first_failed=$(failed_in "$dir")
  if [ -z "$counts" ] || { [ "$first_status" -ne 0 ] && [ -z "$first_failed" ]; }; then
    note "$name: ctest ended with exit $first_status and no test named as failed, see $log ($(elapsed "$start"))"
    stage_failed "$name"; return 0
  fi
  still_failed=$first_failed
  last_junit="$dir/ctest.xml"
  # A test that failed gets up to $retries more runs; one that then passes is listed in the
  # summary with its first failure, so no failure goes unseen. A round that ends non-zero
  # without naming a failed test fails the stage.
  attempt=1
  round_trouble=""
  while [ -n "$still_failed" ] && [ "$attempt" -le "$retries" ]; do
    attempt=$((attempt + 1))
    status=0
    ctest_round "$dir" "ctest.run$attempt.xml" "$dir/ctest.run$attempt.log" --rerun-failed || status=$?
    still_failed=$(failed_in "$dir")
    last_junit="$dir/ctest.run$attempt.xml"
    if [ "$status" -ne 0 ] && [ -z "$still_failed" ]; then
      round_trouble="$round_trouble  round $attempt: ctest ended with exit $status and no test named as failed, see $dir/ctest.run$attempt.log
"
    fi
  done
  printf '%s\n' "$first_failed" >"$dir/ctest.failed"
  printf '%s\n' "$still_failed" >"$dir/ctest.still_failed"
  retried=$(awk 'NR == FNR { still[$0] = 1; next } $0 != "" && !($0 in still)' "$dir/ctest.still_failed" "$dir/ctest.failed")
  n_retried=$(printf '%s' "$retried" | grep -c . || true)
  n_failed=$(printf '%s' "$still_failed" | grep -c . || true)
  # Skipped: what ctest did not run and did not count as failed (a missing program is failed).
  skipped=$(python3 tools/ctest_results.py skipped "$dir/ctest.xml" |
    awk -F '\t' 'NR == FNR { failed[$0] = 1; next } !($1 in failed)' "$dir/ctest.failed" -)
  n_skipped=$(printf '%s' "$skipped" | grep -c . || true)
  note "$name: $counts at first; $n_retried passed only on a retry, $n_failed failed, $n_skipped skipped ($(elapsed "$start"))"
  printf '%s\n' "$retried" | while IFS= read -r t; do
    [ -n "$t" ] || continue
    printf '  passed on a retry: %s; its first failure ended:\n%s\n' "$t" "$(failure_tail "$dir/ctest.xml" "$t")"
  done >"$dir/ctest.summary"
  printf '%s\n' "$still_failed" | while IFS= read -r t; do
    [ -n "$t" ] || continue
    printf '  FAILED every attempt: %s; its last failure ended (see %s):\n%s\n' "$t" "$last_junit" \
      "$(failure_tail "$last_junit" "$t")"
  done >>"$dir/ctest.summary"
  printf '%s\n' "$skipped" | while IFS='	' read -r t why; do
    [ -n "$t" ] || continue
    printf '  skipped: %s (%s)\n' "$t" "$why"
  done >>"$dir/ctest.summary"
  if [ -s "$dir/ctest.summary" ]; then note "$(cat "$dir/ctest.summary")"; fi
  if [ -n "$round_trouble" ]; then note "${round_trouble%
}"; stage_failed "$name"; fi
  [ "$n_failed" -eq 0 ] || stage_failed "$name"
  # Strict, a test that passes only on a retry is a failure too: it is flaky, and a flaky
  # test hides the next fault.
  if [ "$strict" = true ] && [ "$n_retried" -gt 0 ]; then
    note "  (strict: $n_retried test(s) passed only on a retry, which fails the stage)"
    stage_failed "$name"
  fi
  return 0
}

# Line tables (-g1) instead of full debug information: backtraces and sanitizer reports keep
# their files and lines, and the builds take a quarter less time.
g1_release="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
g1_debug="-DCMAKE_CXX_FLAGS_DEBUG=-g1"
if wanted tests; then run_suite "tests" build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$g1_release"; fi
# The sanitized build uses clang: it builds in half the time gcc takes (a third for the test
# programs' code), and its one runtime holds both sanitizers, where gcc's two each have the
# leak checker scan their tables at every process's end. The normal build keeps gcc, the
# compiler the controller's programs ship with.
if wanted asan; then
  run_suite "sanitized tests" build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug "$g1_debug" -DQO_SANITIZE=ON -DQO_BENCH=OFF
fi
# Only what the tsan tests run is built: their test programs (which bring the broker and
# link_probe); the link's tests come first.
targets="jekbus_link_tests jekbus_sim_tests jekbus_bridge_tests jekbus_parts_tests jekbus_startup_tests broker_faults_tests wg_http_tests wg_program_tests wg_request_pacer_tests wg_rate_tests log_consumer_upload_tests nw_wfd_tick_tests wg_api_tests nw_mgr_tsan_tests rgw_relay_connection_tests nw_station_tsan_tests rgw_threads_tests rgw_program_tests loop_timers_tests"
ctest_args="-L tsan"
if wanted tsan; then
  run_suite "thread-sanitized tests" build-tsan -DCMAKE_BUILD_TYPE=Debug "$g1_debug" -DQO_TSAN=ON -DQO_BENCH=OFF
fi
targets=""
ctest_args=""

# Fuzz targets, built with clang's libFuzzer: QO_FUZZ_SECONDS (default 60) is the budget of
# all of them together, split evenly.
if wanted fuzz; then
  start=$(date +%s)
  if configure build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       "$g1_release" -DQO_FUZZ=ON -DQO_WERROR=ON -DBUILD_TESTING=OFF -DQO_BENCH=OFF &&
     cmake --build build-fuzz -j "$build_jobs" --target qo_fuzz_targets; then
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
    # A fuzz stage that ran nothing tested nothing.
    if [ "$fuzz_count" -eq 0 ]; then note "fuzz: FAILED, no fuzz target was built"; stage_failed "fuzz"; fi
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
