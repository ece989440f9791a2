#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what .clang-format makes of
# it, naming each such file. Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" clang-format -i
  exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" \
  sh -c 'for f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh)
if [[ -n $bad ]]; then
  echo "check-format: these files differ from the house style (scripts/check-format.sh --fix):" >&2
  sed 's/^/    /' <<<"$bad" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files in the house style"
