#!/usr/bin/env bash
# Runs Cryvane on this machine: installs what it needs, builds it, registers
# and starts the driver host and the mount service, and starts the
# management program (cvhub) in the desktop session of the user who called
# this script through sudo (or of root in root's own session). Run it as
# root ("sudo scripts/run.sh"); running it again changes nothing. All state
# lies under $CRYVANE_ROOT when it is set; sudo drops it from the caller's
# environment, so it is given on sudo's command line
# ("sudo CRYVANE_ROOT=/some/folder scripts/run.sh"). Without sudo, a root
# shell runs it as it stands. It builds only the programs and plug-ins of
# build/dist (scripts/test.sh builds the tests). CRYVANE_RUN_SKIP_BUILD=1
# skips the installation of packages and the build (a build that exists is
# used). How to stop and remove it all: docs/running.md.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    echo "run.sh: run it as root: sudo ${CRYVANE_ROOT:+CRYVANE_ROOT=$CRYVANE_ROOT }$0" >&2
  else
    echo "run.sh: run it as root (sudo is not installed: from a root shell, e.g. su -)" >&2
  fi
  exit 1
fi
dist=$(pwd)/build/dist
stopping=$(pwd)/docs/running.md

# The desktop user: the sudo caller, else root.
user=${SUDO_USER:-root}
uid=$(id -u "$user")
home=$(getent passwd "$user" | cut -d: -f6)

# A variable of the desktop session: from this environment when it has it
# (root's own session, or sudo keeping it), else from the caller's shell
# that ran sudo, else from a process of the caller's in one of their
# graphical login sessions. Other processes the caller happens to run
# (services, jobs of other sessions) are never asked.
environ_value() {
  { tr '\0' '\n' < "/proc/$1/environ"; } 2>/dev/null | sed -n "s/^$2=//p" | head -n 1
}

# The caller's processes in their graphical login sessions, leaders first.
graphical_session_processes() {
  local session type pid
  command -v loginctl >/dev/null 2>&1 || return 0
  for session in $(loginctl list-sessions --no-legend 2>/dev/null | awk -v u="$user" '$3 == u { print $1 }'); do
    type=$(loginctl show-session "$session" -p Type --value 2>/dev/null || true)
    [[ $type == x11 || $type == wayland ]] || continue
    for pid in $(pgrep -u "$uid" 2>/dev/null || true); do
      grep -qs "/session-$session.scope" "/proc/$pid/cgroup" && echo "$pid"
    done
  done
}

# A variable of the caller's shell that ran sudo (empty for root's own run).
caller_value() {
  local name=$1 value pid=$PPID
  [[ $user == root ]] && return 0
  while [[ $pid -gt 1 ]]; do
    if [[ $(stat -c %u "/proc/$pid" 2>/dev/null) == "$uid" ]]; then
      value=$(environ_value "$pid" "$name")
      [[ -n $value ]] && { echo "$value"; return; }
    fi
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 1)
  done
  return 0
}

session_value() {
  local name=$1 value=${!1:-} pid
  if [[ -n $value || $user == root ]]; then
    echo "$value"
    return
  fi
  value=$(caller_value "$name")
  [[ -n $value ]] && { echo "$value"; return; }
  for pid in $(graphical_session_processes); do
    value=$(environ_value "$pid" "$name")
    [[ -n $value ]] && { echo "$value"; return; }
  done
  return 0
}

# sudo drops the caller's CRYVANE_ROOT: the state would silently go under
# "/" instead of the folder the caller chose.
dropped=$(caller_value CRYVANE_ROOT)
if [[ -z ${CRYVANE_ROOT:-} && -n $dropped ]]; then
  echo "run.sh: your shell sets CRYVANE_ROOT=$dropped, but sudo dropped it; give it to sudo:" >&2
  echo "  sudo CRYVANE_ROOT=$dropped $0" >&2
  exit 1
fi
echo "State root: ${CRYVANE_ROOT:-/} (all state of Cryvane lies under it; CRYVANE_ROOT sets it)"

if [[ ${CRYVANE_RUN_SKIP_BUILD:-0} != 1 ]]; then
  scripts/install-deps.sh
  scripts/build.sh --dist build
fi

"$dist/cvsetup"

# How any desktop user of this state root starts the program in their own
# session (under another root than "/" the driver host makes their private
# run folder, as a login makes /run/user/<uid>).
start_hub="${CRYVANE_ROOT:+CRYVANE_ROOT=$CRYVANE_ROOT }$dist/cvhub"

display=$(session_value DISPLAY)
if [[ -z $display ]]; then
  echo "The services run. No desktop session of $user was found: start the management program"
  echo "in that session with: $start_hub"
  echo "How to stop the services and remove their registration: $stopping"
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
echo "Other desktop users start it in their own session with: $start_hub"
echo "How to stop the services and the management program and remove their registration: $stopping"
