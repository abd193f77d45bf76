# Sourced by run.sh and cross.sh: under sudo, builds run as the user who typed the command, so
# the build folder stays that user's and the user's own builds in it keep working (a folder
# of root's refuses them: "Permission denied"). Sets as_user to the words that run a command
# as that user (empty when not under sudo); ends the script, saying why, when the folder is
# already someone else's.
as_invoking_user() {  # build folder, name of the script for its messages
  as_user=""
  [ "$(id -u)" = 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] || return 0
  as_user="setpriv --reuid=$SUDO_UID --regid=${SUDO_GID:-$SUDO_UID} --init-groups env HOME=$(getent passwd "$SUDO_UID" | cut -d: -f6)"
  # An empty folder is one just made (as root): the user's from now on.
  [ -d "$1" ] && [ -z "$(ls -A "$1")" ] && chown "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$1"
  if [ -e "$1" ] && [ "$(stat -c %u "$1")" != "$SUDO_UID" ]; then
    echo "$2: $1 is not ${SUDO_USER:-uid $SUDO_UID}'s (an earlier run as root?): 'sudo chown -R ${SUDO_USER:-$SUDO_UID} $1' first"
    exit 1
  fi
}
