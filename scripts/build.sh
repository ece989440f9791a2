#!/usr/bin/env bash
# Configures and builds Cryvane into build/ (installation folder: build/dist).
# Usage: scripts/build.sh [--dist] [build-dir] [extra cmake args...]
# --dist builds only what lands in the installation folder (the programs,
# libraries, plug-ins, texts and pictures: target cv_dist), no tests,
# benchmarks or fuzz targets; without it everything is built.
# Warnings are errors here (CRYVANE_WERROR); a later -DCRYVANE_WERROR=OFF wins.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [[ ${1:-} == --dist ]]; then
  targets=(--target cv_dist)
  shift
fi
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCRYVANE_WERROR=ON "$@"
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
