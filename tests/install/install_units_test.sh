#!/bin/sh
# The installed tree and its service units:
#   install_units_test.sh <staging root> <software folder>
# - exactly the ten programs, the data-object library and one unit per program are installed
#   (no test program, bench or tool);
# - every installed program finds its libraries;
# - each unit's start type, watchdog and order are those of its program: the broker and the log
#   consumer report READY=1, the network manager, the remote gateway and the log consumer feed
#   the watchdog, every other program registers with the broker and so starts after it and is
#   restarted with it; every unit has room for the queues of all the programs (LimitMSGQUEUE);
# - every unit that the programs restart by name is installed;
# - systemd-analyze verify passes every unit, with nothing to say, on the staging root.
set -u
root=$1 software=$2
units=lib/systemd/system
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# unit program type watchdog(yes/no)
table="pushpull_data qo_pushpull_data notify no
jekbus qo_JEKBUS exec no
webserver_gateway qo_webserver_gateway exec no
nw_mgr qo_nw_mgr exec yes
remote_gateway qo_remote_gateway exec yes
firmware_manager qo_firmware_manager exec no
download_manager qo_download_manager exec no
usb_manager qo_usb exec no
log_consumer qo_log_consumer notify yes
debug_logger qo_debug_logger exec no"

expected=$(echo "$table" | while read -r unit program type watchdog; do
  echo "vum/bin/$program"
  echo "$units/$unit.service"
done; echo "vum/lib/libqo_json_obj.so")
installed=$(cd "$root" && find . ! -type d | sed 's|^\./||')
missing=$(printf '%s\n' "$expected" | sort >"$root.expected"; printf '%s\n' "$installed" | sort | comm -23 "$root.expected" -)
unexpected=$(printf '%s\n' "$installed" | sort | comm -13 "$root.expected" -)
rm -f "$root.expected"
[ -z "$missing" ] || fail "not installed: $missing"
[ -z "$unexpected" ] || fail "installed but not part of the controller: $unexpected"

for program in "$root"/vum/bin/*; do
  libraries=$(LD_TRACE_LOADED_OBJECTS=1 "$program" 2>&1)
  echo "$libraries" | grep -q "not found" && fail "$program: $(echo "$libraries" | grep "not found")"
  echo "$libraries" | grep -q "libqo_json_obj.so => $root/vum/bin/../lib/libqo_json_obj.so" || fail "$program: the data-object library not from vum/lib"
done

key() { sed -n "s/^$2=//p" "$root/$units/$1.service"; }
while read -r unit program type watchdog; do
  file="$root/$units/$unit.service"
  [ -f "$file" ] || continue
  [ "$(key "$unit" ExecStart)" = "/vum/bin/$program" ] || fail "$unit: ExecStart $(key "$unit" ExecStart)"
  [ "$(key "$unit" Type)" = "$type" ] || fail "$unit: Type $(key "$unit" Type), not $type"
  if [ "$watchdog" = yes ]; then
    [ -n "$(key "$unit" WatchdogSec)" ] || fail "$unit: no WatchdogSec"
  else
    [ -z "$(key "$unit" WatchdogSec)" ] || fail "$unit: WatchdogSec for a program that never feeds it"
  fi
  [ "$(key "$unit" Restart)" = always ] || fail "$unit: Restart $(key "$unit" Restart)"
  # Room for the queues of all the programs (docs/install.md).
  [ "$(key "$unit" LimitMSGQUEUE)" = 851968000 ] || fail "$unit: LimitMSGQUEUE $(key "$unit" LimitMSGQUEUE)"
  if [ "$unit" != pushpull_data ]; then
    [ "$(key "$unit" After)" = pushpull_data.service ] || fail "$unit: not ordered after the broker"
    [ "$(key "$unit" Requires)" = pushpull_data.service ] || fail "$unit: does not need the broker"
    [ "$(key "$unit" PartOf)" = pushpull_data.service ] || fail "$unit: not restarted with the broker"
  fi
done <<END
$table
END

# Units the programs restart by name: ours, but for the platform's syslog daemon.
for name in $(grep -rhoE '"[A-Za-z0-9_.@-]+\.service"' "$software" | tr -d '"' | sort -u); do
  [ "$name" = syslog.service ] && continue
  [ -f "$root/$units/$name" ] || fail "the programs restart $name, which is not installed"
done

# The checker resolves the units' default dependencies (sysinit.target, ...) and ExecStart
# under the root: give it this machine's own units beside ours.
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  mkdir -p "$root/usr/lib/systemd/system"
  cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
  said=$(cd "$root/$units" && systemd-analyze verify --root="$root" $(echo "$table" | awk '{print $1 ".service"}') 2>&1)
  status=$?
  rm -rf "$root/usr"
  [ "$status" -eq 0 ] && [ -z "$said" ] || fail "systemd-analyze verify ($status): $said"
else
  fail "systemd-analyze missing (tools/deps.sh installs systemd)"
fi

[ "$failures" -eq 0 ] && echo "install layout and units: all checks passed"
exit "$failures"
