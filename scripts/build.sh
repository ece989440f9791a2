#!/usr/bin/env bash
# Configures and builds Cryvane into build/ (installation folder: build/dist).
# Usage: scripts/build.sh [--dist] [--target NAME]... [build-dir] [extra cmake args...]
# --dist builds only what lands in the installation folder (the programs,
# libraries, plug-ins, texts and pictures: target cv_dist), no tests,
# benchmarks or fuzz targets; --target builds the named target (for example
# cv_tests_unit: the unit tests and what they start); without either,
# everything is built.
# Warnings are errors here (CRYVANE_WERROR); a later -DCRYVANE_WERROR=OFF wins.
# Compiler output is cached (ccache, where installed: cmake/CompilerCache.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage-times.sh
targets=()
while [[ ${1:-} == --dist || ${1:-} == --target ]]; do
  if [[ $1 == --dist ]]; then
    targets+=(cv_dist)
    shift
  else
    targets+=("$2")
    shift 2
  fi
done
dir=${1:-build}
shift || true
stage "configure $dir" cmake -S . -B "$dir" -G Ninja -DCRYVANE_WERROR=ON "$@"
if [[ ${#targets[@]} -gt 0 ]]; then
  stage "build $dir (${targets[*]})" cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
else
  stage "build $dir" cmake --build "$dir" -j "$(nproc)"
fi
