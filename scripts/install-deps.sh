#!/usr/bin/env bash
# Installs every Debian package that building and testing Cryvane needs.
# Idempotent: does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-dev
  libgtest-dev libgmock-dev
  libssl-dev openssl
  tzdata
  libfuse3-dev fuse3 libblkid-dev e2fsprogs gdisk
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libxcb-keysyms1-dev
  dosfstools fusefat ntfs-3g ntfs-3g-dev exfat-fuse exfatprogs
  libp11-kit-dev softhsm2
  xvfb procps trayer xdotool imagemagick
)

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
