#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing and running
# Cryvane needs. Idempotent: does nothing when all are present.
# scripts/check-deps.sh proves after a build that nothing used is missing.
# Usage: scripts/install-deps.sh          install what is missing
#        scripts/install-deps.sh --list   print the packages, one a line
set -euo pipefail

packages=(
  # Build: compilers, CMake and Ninja, pkg-config modules, git for the sources
  build-essential cmake ninja-build pkg-config git
  # The compiler cache every build on the machine shares (a fresh clone
  # reuses what earlier builds compiled)
  ccache
  # Sanitizer and fuzz builds (clang with its runtime and libFuzzer)
  clang libclang-rt-dev
  # House style: the format check and clang-tidy on changed sources
  clang-format clang-tidy
  # The layer check (scripts/check-layers.sh)
  python3
  # Unit tests
  libgtest-dev libgmock-dev
  # Ciphers and key derivation; the openssl tool as the benchmarks' reference
  libssl-dev openssl
  # Local times in logs and dialogs
  tzdata
  # Disks: FUSE, block-device names, partition tables, ext file systems, loop
  # devices with their partitions (losetup -P)
  libfuse3-dev fuse3 libblkid-dev e2fsprogs gdisk mount
  # File systems offered at formatting, with their check tools
  dosfstools fusefat ntfs-3g ntfs-3g-dev exfat-fuse exfatprogs
  # User interface: Qt 6, X11 key grabs for the hot keys, the X11 idle time
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libxcb-keysyms1-dev libxcb-screensaver0-dev
  # the OpenGL headers Qt's own headers include (named, not left to Qt's
  # dependencies)
  libegl-dev libglu1-mesa-dev
  # Tokens: PKCS #11 module paths, SoftHSM2 as the test token
  libp11-kit-dev softhsm2
  # Smart-card tokens: PC/SC (pcsc-lite), and its daemon with the virtual
  # reader driver as the tests' card reader
  libpcsclite-dev pcscd vsmartcard-vpcd
  # Token logon: PAM headers for the logon module; pam_wrapper, pam_matrix
  # and pamtester for its tests
  libpam0g-dev libpam-wrapper pamtester
  # The Debian package: CPack's dependency list (dpkg-shlibdeps, file)
  dpkg-dev file
  # The disk benchmark's reference: another FUSE encrypted file system
  gocryptfs
  # Private buses for the tests: the temporary disk's session bus, and a
  # system bus with a stand-in login manager; nss_wrapper names the tests'
  # users (who have no passwd entry) to a bus a user's process starts
  dbus-daemon libnss-wrapper
  # Desktop tests and run.sh: private X server, tray host, input, screenshots,
  # process look-ups
  xvfb procps trayer xdotool imagemagick
)

if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
# Several builds on one machine may install at once: wait for the package lock.
lock=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock[@]}" update
$SUDO apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"
