#!/bin/sh
# Installs the Debian 12 packages the build and the tests need, when any is missing; with
# --run only those that tools/run.sh needs to configure, build and start its programs; with
# --armhf the cross compiler for the controller's board, the armhf libraries of Debian's
# multiarch packages and qemu-user (tools/cross.sh). apt's own lines go to a file, named on
# the terminal; only a failure shows them.
set -eu
armhf_packages="crossbuild-essential-armhf qemu-user cmake python3 curl strace libgtest-dev:armhf libgmock-dev:armhf
 rapidjson-dev libmicrohttpd-dev:armhf libssl-dev:armhf libsodium-dev:armhf zlib1g-dev:armhf
 libdbus-1-dev:armhf libsystemd-dev:armhf"
run_packages="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
 rapidjson-dev libmicrohttpd-dev libssl-dev libsodium-dev zlib1g-dev libdbus-1-dev libsystemd-dev
 python3 openssl curl iproute2 util-linux procps zip unzip"
packages="build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
 libgtest-dev libgmock-dev libbenchmark-dev
 rapidjson-dev libmicrohttpd-dev libssl-dev libsodium-dev zlib1g-dev libdbus-1-dev libsystemd-dev
 mosquitto libmosquitto-dev dbus dbus-daemon lighttpd
 python3-dbus python3-gi python3-cryptography chromium
 python3 openssl curl iproute2 util-linux procps strace
 udhcpc udhcpd iputils-ping iptables net-tools openvpn
 zip unzip bzip2 e2fsprogs tar systemd"
[ "${1:-}" = "--run" ] && packages=$run_packages
# Installing needs root: as another user through sudo, which a minimal Debian lacks.
SUDO=""
as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null || {
    echo "deps.sh: installing packages needs root, and sudo is not installed: run 'su -c tools/deps.sh' (or as root: apt-get install sudo) and try again" >&2
    exit 1
  }
  SUDO=sudo
}
if [ "${1:-}" = "--armhf" ]; then
  packages=$armhf_packages
  dpkg --print-foreign-architectures | grep -qx armhf || { as_root; $SUDO dpkg --add-architecture armhf; }
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
as_root
# A log of each user's own: another user's file in /tmp cannot be written (root's, for a user
# after a root run; any other's, for root where fs.protected_regular is set).
log=${TMPDIR:-/tmp}/qo-deps-$(id -u).log
echo "deps.sh: installing:$missing (apt's lines in $log)"
# Another apt or dpkg (an unattended upgrade, an install in another terminal) may hold apt's
# locks: deps.sh waits for them, up to lock_wait seconds, and says so once, instead of failing
# as a bare apt-get does. The install also waits through apt's own DPkg::Lock::Timeout (a lock
# taken between the look and the install); apt-get update has no such option, so it is tried
# again while the lock is what stopped it.
lock_wait=600
apt_locks='/var/lib/dpkg/lock-frontend|/var/lib/dpkg/lock|/var/lib/apt/lists/lock|/var/cache/apt/archives/lock'
said_wait=""
# The holder of one of apt's locks as "PID COMMAND PATH", or nothing. lslocks names the paths
# of root's locks to root only; for another user the lock is found by its file's inode in
# /proc/locks, which every user may read.
apt_lock_holder() {
  found=$(lslocks -n -o PID,COMMAND,PATH 2>/dev/null | grep -E " ($apt_locks)\$" | head -n 1)
  if [ -z "$found" ] && [ "$(id -u)" != 0 ]; then
    for path in $(echo "$apt_locks" | tr '|' ' '); do
      inode=$(stat -c %i "$path" 2>/dev/null) || continue
      pid=$(awk -v inode="$inode" '!/->/ { n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' \
        /proc/locks 2>/dev/null)
      [ -n "$pid" ] || continue
      found="$pid $(ps -o comm= -p "$pid" 2>/dev/null || echo apt/dpkg) $path"
      break
    done
  fi
  echo "$found"
}
wait_for_locks() {  # deadline (seconds since the epoch)
  while holder=$(apt_lock_holder) && [ -n "$holder" ] && [ "$(date +%s)" -lt "$1" ]; do
    if [ -z "$said_wait" ]; then
      set -- "$1" $holder
      echo "deps.sh: waiting for $3 (pid $2) to let go of $4 (another install runs; up to $((lock_wait / 60)) minutes)"
      said_wait=1
    fi
    sleep 2
  done
}
deadline=$(( $(date +%s) + lock_wait ))
apt_update() {
  while :; do
    wait_for_locks "$deadline"
    $SUDO apt-get -o DPkg::Lock::Timeout=$lock_wait update -qq >>"$log" 2>&1 && return 0
    grep -q "Could not get lock" "$log" && [ "$(date +%s)" -lt "$deadline" ] || return 1
    if [ -z "$said_wait" ]; then
      echo "deps.sh: waiting for another apt/dpkg (run as root: cannot tell which) to let go of apt's lock (up to $((lock_wait / 60)) minutes)"
      said_wait=1
    fi
    sleep 2
    : >"$log"
  done
}
: >"$log"
if ! { apt_update &&
  wait_for_locks "$deadline" &&
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=$lock_wait install -y -qq \
    --no-install-recommends $missing >>"$log" 2>&1; }; then
  tail -n 20 "$log" >&2
  echo "deps.sh: apt-get failed (all its lines in $log)" >&2
  exit 1
fi
