#!/usr/bin/env bash
# Runs Cryvane on this machine: installs what it needs, builds it, registers
# and starts the driver host and the mount service, and starts the
# management program (cvhub) in the desktop session of the user who called
# this script through sudo (or of root in root's own session). Run it as
# root ("sudo scripts/run.sh"); running it again changes nothing. All state
# lies under $CRYVANE_ROOT when it is set. CRYVANE_RUN_SKIP_BUILD=1 skips
# the installation of packages and the build (a build that exists is used).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "run.sh: run it as root: sudo $0" >&2
  exit 1
fi
dist=$(pwd)/build/dist

if [[ ${CRYVANE_RUN_SKIP_BUILD:-0} != 1 ]]; then
  scripts/install-deps.sh
  scripts/build.sh build
fi

"$dist/cvsetup"

# The desktop user: the sudo caller, else root.
user=${SUDO_USER:-root}
uid=$(id -u "$user")
home=$(getent passwd "$user" | cut -d: -f6)

# A variable of the desktop session: from this environment when it has it
# (root's own session, or "sudo -E"), else from a process of the sudo
# caller's that has it.
session_value() {
  local name=$1 value=${!1:-} pid
  if [[ -n $value || $user == root ]]; then
    echo "$value"
    return
  fi
  for pid in $(pgrep -u "$uid" 2>/dev/null || true); do
    value=$( { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | sed -n "s/^$name=//p" | head -n 1)
    if [[ -n $value ]]; then
      echo "$value"
      return
    fi
  done
}

display=$(session_value DISPLAY)
if [[ -z $display ]]; then
  echo "The services run. No desktop session of $user was found: start the management program"
  echo "in that session with: $dist/cvhub"
  exit 0
fi
xauthority=$(session_value XAUTHORITY)
[[ -n $xauthority ]] || xauthority=$home/.Xauthority
runtime_dir=$(session_value XDG_RUNTIME_DIR)
[[ -n $runtime_dir ]] || runtime_dir=/run/user/$uid
bus=$(session_value DBUS_SESSION_BUS_ADDRESS)
[[ -n $bus ]] || bus=unix:path=$runtime_dir/bus

# cvhub runs once per user: a second start only brings the first one forward.
launch=(env -i HOME="$home" USER="$user" LOGNAME="$user" PATH="/usr/local/bin:/usr/bin:/bin"
        DISPLAY="$display" XAUTHORITY="$xauthority" XDG_RUNTIME_DIR="$runtime_dir"
        DBUS_SESSION_BUS_ADDRESS="$bus" ${CRYVANE_ROOT:+"CRYVANE_ROOT=$CRYVANE_ROOT"} "$dist/cvhub")
if [[ $user == root ]]; then
  setsid "${launch[@]}" >/dev/null 2>&1 < /dev/null &
else
  setsid setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups -- "${launch[@]}" \
    >/dev/null 2>&1 < /dev/null &
fi
echo "The services run and the management program starts for $user on $display (process $!)."
