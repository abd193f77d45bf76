#!/bin/sh
# Builds every program and test program for the controller's board (ARMv7-A hard-float) with
# Debian's cross compiler and armhf libraries, then runs the test programs under qemu-user.
#
#   tools/cross.sh [--no-tests]
#
# Test programs whose tests need the kernel's namespaces or start the programs under test
# (an ARM program that a test starts cannot run without binfmt_misc, which this script leaves
# to the machine) run on the build machine only; the list below says why for each. The rest
# run here, one after the other, each with a time limit; the summary names every failing test.
# The file-writer tests trace their writers with strace, which under the emulator sees the
# emulator's calls, not the program's. Some test programs make namespaces of their own (a
# network of their own, an IPC namespace with a queue budget of its own), which needs root:
# as another user they are named on the terminal and left out; under sudo they run as root
# while the build, and every file in build-armhf, stays the invoking user's.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh --armhf
dir=${QO_CROSS_BUILD:-build-armhf}
jobs=$(nproc)
start=$(date +%s)
mkdir -p "$dir"
. tools/build_user.sh
as_invoking_user "$dir" cross.sh
[ -z "$as_user" ] || echo "cross.sh: building as ${SUDO_USER:-uid $SUDO_UID}, whose $dir it is (the tests that need root run as root)"
$as_user cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=tools/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DQO_BENCH=OFF -DQO_WERROR=ON >/dev/null
$as_user cmake --build "$dir" -j "$jobs"
built=$(date +%s)
echo "cross.sh: built in $((built - start)) s"
[ "${1:-}" = "--no-tests" ] && exit 0

# Test programs built for the board that run on the build machine only.
host_only="
broker_faults_tests broker_notify_log_tests broker_tests broker_watch_tests logfile_broker_tests
jekbus_csvlog_program_tests jekbus_firmware_program_tests jekbus_nodes_program_tests
jekbus_program_tests jekbus_sim_tests jekbus_startup_tests jekbus_unit_alerts_blackbox_tests
jekbus_unit_data_blackbox_tests jekbus_watchdog_program_tests jekbus_handler_tests
nw_dbus_tests nw_mgr_program_slow_tests nw_mgr_program_tests nw_mgr_tests nw_mgr_tsan_tests
nw_station_program_tests nw_station_tests nw_station_tsan_tests nw_wfd_group_tests nw_wfd_tests
rgw_handlers_tests rgw_program_tests rgw_threads_tests rgw_workers_tests
wg_loop_back_tests wg_program_tests wg_upload_tests wg_attack_tests wg_flood_tests wg_api_tests
fw_manager_tests fw_package_tests imx_update_tests usb_manager_tests download_manager_program_tests
log_consumer_program_tests debug_logger_tests install_notify_tests backtrace_tests backtrace_hang_tests
durable_file_tests state_files_tests
broker_restart_tests broker_restart_program_tests jekbus_held_records_tests wg_lazy_client_tests wg_verdict_tests
jekbus_record_kill_tests wg_level_storm_tests wg_web_data_tests jekbus_overload_program_tests
rest_log_program_tests wg_rate_tests
"
summary=""
failed=0
ran=0
skipped=0
need_root=""
for program in $(find "$dir/tests" -maxdepth 2 -type f -perm -u+x -name '*_tests' | sort); do
  name=$(basename "$program")
  case " $(echo $host_only) " in
    *" $name "*) skipped=$((skipped + 1)); continue ;;
  esac
  ran=$((ran + 1))
  log="$dir/qemu-$name.log"
  # Made by the build's owner, so a run under sudo leaves no file of root's behind.
  rm -f "$log"
  $as_user touch "$log"
  status=0
  timeout 900 "$dir/with_test_env" "$program" --gtest_brief=1 >>"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ "$(id -u)" != 0 ] && grep -q "(run as root)" "$log"; then
    ran=$((ran - 1))
    need_root="$need_root $name"
    continue
  fi
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    cases=$(grep '^\[  FAILED  \]' "$log" | grep -v 'listed below' | sed 's/^\[  FAILED  \] /  /; s/ ([0-9]* ms)$//' | sort -u)
    summary="$summary$name: exit $status, see $log
${cases:-  (no test case failed: the program itself ended)}
"
  fi
done
echo "cross.sh: $ran test programs under qemu-arm, $failed failed, $skipped left to the build machine, $(( $(date +%s) - built )) s"
if [ -n "$need_root" ]; then
  echo "cross.sh: not run as $(id -un), they need root to make namespaces of their own (a network or an IPC namespace of the test's, its own queue budget): $(echo $need_root); sudo tools/cross.sh runs them too"
fi
printf '%s' "$summary"
[ "$failed" -eq 0 ]
