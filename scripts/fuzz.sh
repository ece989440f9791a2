#!/usr/bin/env bash
# Fuzzes every target for a while under libFuzzer, with AddressSanitizer,
# UndefinedBehaviorSanitizer and coverage counters in every library, the
# targets in parallel up to the number of cores. Prints per target the inputs
# run, the edges covered, the corpus size and the new findings.
# Usage: scripts/fuzz.sh [seconds per target] [target...]
#        (default 300 seconds, every target)
#
# Builds into build-fuzz/ (fuzz targets only). Kept there across runs:
#   fuzz-grown/<target>/     the corpus grown beyond the checked-in seeds
#   fuzz-findings/<target>/  crash-*, leak-*, timeout-*, oom-* inputs
#   fuzz-logs/<target>.log   libFuzzer's output
# Replay a finding: build-fuzz/tests/<target> <file>. A mended finding's input
# belongs in the target's checked-in corpus as a regression seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
dir=build-fuzz

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRYVANE_WERROR=ON \
  -DCRYVANE_SANITIZE=ON -DCRYVANE_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target cv_fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/fuzz-logs"

fuzz_one() {
  local name=$1 binary=$2 dict=$3 maxlen=$4
  shift 4
  local grown="$dir/fuzz-grown/$name" findings="$dir/fuzz-findings/$name"
  mkdir -p "$grown"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$findings/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  [ -n "$maxlen" ] && args+=(-max_len="$maxlen")
  local seeds=()
  for folder in "$@"; do [ -n "$folder" ] && seeds+=("$folder"); done
  "$binary" "${args[@]}" "$grown" "${seeds[@]}" >"$dir/fuzz-logs/$name.log" 2>&1 || true
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for manifest in "$dir"/fuzz-targets/*.txt; do
    targets+=("$(basename "$manifest" .txt)")
  done
fi
for name in "${targets[@]}"; do
  [ -f "$dir/fuzz-targets/$name.txt" ] || { echo "no fuzz target $name" >&2; exit 2; }
done
declare -A before
for name in "${targets[@]}"; do
  mkdir -p "$dir/fuzz-findings/$name"
  before[$name]=$(find "$dir/fuzz-findings/$name" -type f | wc -l)
done

echo "Fuzzing ${#targets[@]} targets for $seconds s each, up to $(nproc) at a time..."
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
  mapfile -t fields <"$dir/fuzz-targets/$name.txt"
  fuzz_one "${fields[@]}" &
done
wait

printf '%-28s %12s %8s %8s %8s  %s\n' target runs edges features grown "new findings"
status=0
for name in "${targets[@]}"; do
  log="$dir/fuzz-logs/$name.log"
  runs=$(grep -oE 'number_of_executed_units: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo "?")
  edges=$(grep -oE ' cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo "?")
  features=$(grep -oE ' ft: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo "?")
  corpus=$(find "$dir/fuzz-grown/$name" -type f | wc -l)
  found=$(( $(find "$dir/fuzz-findings/$name" -type f | wc -l) - before[$name] ))
  [ "$found" -gt 0 ] && status=1
  printf '%-28s %12s %8s %8s %8s  %s\n' "$name" "$runs" "$edges" "$features" "$corpus" "$found"
done
[ "$status" -eq 0 ] || echo "New findings in $dir/fuzz-findings (logs in $dir/fuzz-logs)."
exit "$status"
