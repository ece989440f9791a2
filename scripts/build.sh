#!/usr/bin/env bash
# Configures and builds Cryvane into build/ (installation folder: build/dist).
# Usage: scripts/build.sh [build-dir] [extra cmake args...]
# Warnings are errors here (CRYVANE_WERROR); a later -DCRYVANE_WERROR=OFF wins.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCRYVANE_WERROR=ON "$@"
cmake --build "$dir" -j "$(nproc)"
