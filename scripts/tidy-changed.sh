#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the C++ sources changed since a base
# revision, through a build folder's compile_commands.json; a finding fails.
# Usage: scripts/tidy-changed.sh [build-dir] [base]
#   build-dir  default build-sanitize (clang's flags suit clang-tidy best)
#   base       default: the newest first-parent commit made more than 12
#              hours before HEAD, so CI checks what the last landing changed
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-sanitize}
base=${2:-}
if [[ -z $base ]]; then
  limit=$(( $(git log -1 --format=%ct HEAD) - 12 * 3600 ))
  base=$(git log --first-parent --format='%H %ct' HEAD | awk -v limit="$limit" '$2 < limit { print $1; exit }')
  base=${base:-$(git rev-list --max-parents=0 HEAD | tail -1)}
fi
[[ -f $dir/compile_commands.json ]] || { echo "tidy-changed: no $dir/compile_commands.json; build first" >&2; exit 2; }

# Only files the build compiles have flags; headers are checked through them.
files=()
while IFS= read -r file; do
  grep -qF "\"file\": \"$PWD/$file\"" "$dir/compile_commands.json" && files+=("$file")
done < <(git diff --name-only --diff-filter=AMR "$base" HEAD -- '*.cpp' '*.cc' '*.c')
if [[ ${#files[@]} -eq 0 ]]; then
  echo "tidy-changed: no compiled file changed since $base"
  exit 0
fi
echo "tidy-changed: ${#files[@]} files changed since ${base:0:12}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P "$(nproc)" clang-tidy -p "$dir" --quiet >"$out" 2>/dev/null || status=$?
if [[ $status -ne 0 ]]; then
  cat "$out" >&2
  echo "tidy-changed: clang-tidy found the faults above" >&2
  exit 1
fi
echo "tidy-changed: clean"
