#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the C++ sources changed since a base
# revision, through a build folder's compile_commands.json; a finding fails.
# Usage: scripts/tidy-changed.sh [build-dir] [base]
#   build-dir  default build-sanitize (clang's flags suit clang-tidy best)
#   base       default: the commit in .ci/tidy-base, where the work now
#              landing started (moved forward when a landing passed)
# A file whose change is only what clang-format makes of the old version is
# left out: a reformat alone adds no finding.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-sanitize}
base=${2:-$(cat .ci/tidy-base)}
[[ -f $dir/compile_commands.json ]] || { echo "tidy-changed: no $dir/compile_commands.json; build first" >&2; exit 2; }

# Only files the build compiles have flags; headers are checked through them.
files=()
while IFS= read -r file; do
  grep -qF "\"file\": \"$PWD/$file\"" "$dir/compile_commands.json" || continue
  if git cat-file -e "$base:$file" 2>/dev/null &&
     cmp -s <(git show "$base:$file" | clang-format --assume-filename="$file") "$file"; then
    continue
  fi
  files+=("$file")
done < <(git diff --name-only --diff-filter=AMR "$base" HEAD -- '*.cpp' '*.cc' '*.c')
if [[ ${#files[@]} -eq 0 ]]; then
  echo "tidy-changed: no compiled file changed since $base"
  exit 0
fi
echo "tidy-changed: ${#files[@]} files changed since ${base:0:12}"
# Their objects are built first: a build of some targets only (CI's sanitizer
# build) has not yet made the headers the build generates for every file
# (Qt's moc and uic, the texts), and clang-tidy needs them.
objects=()
for file in "${files[@]}"; do
  while IFS= read -r object; do objects+=("$object"); done < <(
    awk -v f="\"file\": \"$PWD/$file\"" '
      /"command":/ { command = $0 }
      index($0, f) { if (match(command, / -o [^ ]+/)) print substr(command, RSTART + 4, RLENGTH - 4) }
    ' "$dir/compile_commands.json")
done
cmake --build "$dir" -j "$(nproc)" --target "${objects[@]}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# Our headers are checked below this checkout only: the same folders as
# .clang-tidy names, but not the build folders' generated files of them.
folders=$(grep -o '(bench|[a-z|]*)' .clang-tidy)
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "$(nproc)" clang-tidy -p "$dir" --quiet --header-filter="^$PWD/$folders/" >"$out" 2>/dev/null ||
  status=$?
if [[ $status -ne 0 ]]; then
  cat "$out" >&2
  echo "tidy-changed: clang-tidy found the faults above" >&2
  exit 1
fi
echo "tidy-changed: clean"
