#!/usr/bin/env bash
# Sets up a machine, builds Cryvane and runs its tests.
# Usage: scripts/test.sh            full build and every test
#        scripts/test.sh --sanitize ASan+UBSan build (clang, libFuzzer) of the unit and fuzz tests
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage-times.sh
scripts/install-deps.sh

jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  # Only the unit and fuzz tests and what they start are built.
  CC=clang CXX=clang++ scripts/build.sh --target cv_tests_unit --target cv_tests_fuzz build-sanitize \
    -DCMAKE_BUILD_TYPE=Debug -DCRYVANE_SANITIZE=ON -DCRYVANE_FUZZ=ON
  # clang 14's runtime takes the size of a loaded library's thread-local block
  # from the bytes before it when the block starts 16 bytes into a page; its
  # leak check then scans garbage and crashes. Those blocks are heap memory
  # that the leak check reaches anyway, so __tls_get_addr is left alone.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  stage "tests build-sanitize (unit, fuzz)" ctest --test-dir build-sanitize -L 'unit|fuzz' --output-on-failure -j "$jobs"
else
  scripts/build.sh build
  stage "tests build" ctest --test-dir build --output-on-failure -j "$jobs"
fi
