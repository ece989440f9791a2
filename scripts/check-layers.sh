#!/usr/bin/env bash
# Keeps the layers pointing down: fails, naming file and line, when a file
# includes what its layer may not see. CONTRIBUTING.md lists the layers.
# Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Each rule, split at ";": the folders it covers (git pathspecs), the include
# pattern they may not use (an extended regular expression), and why.
qt='^#include[[:space:]]*<Q[A-Za-z]*(/[A-Za-z]+)?>'
programs='client|widgets|cvhub|cvwarden|cvscratch|cvenroll|cvgina|cvguard|tools'
rules=(
  "volume cvguard cvdrv rtlib cvcipher cryptplugins platform :!platform/dialogs;$qt;the engine, the daemons and the platform layers link no Qt (the dialog templates of platform/dialogs aside)"
  "cvhub;^#include[[:space:]]*\"(cvdrv|platform/devio)/;the management program reaches the driver host and the service through client/"
  "volume;^#include[[:space:]]*\"($programs)/;the engine includes nothing of the programs, their client or their widgets"
  "client;^#include[[:space:]]*\"(widgets|cvhub|cvwarden|cvscratch|cvenroll|cvgina)/;the client library includes no program and no widget"
  "widgets;^#include[[:space:]]*\"(cvhub|cvwarden|cvscratch|cvenroll|cvgina)/;the shared widgets include no program"
  "platform;^#include[[:space:]]*\"(volume|client|widgets|cvhub|cvguard|cvdrv|cvfob|cvwarden|cvcipher|rtlib|script|cvsetup)/;the platform layers include nothing above them"
  "rtlib cvcipher;^#include[[:space:]]*\"(volume|client|widgets|cvhub|cvguard|cvdrv|cvfob|cvwarden)/;the run-time and cipher libraries include only the platform layers"
)

failed=0
for rule in "${rules[@]}"; do
  IFS=';' read -r folders pattern why <<<"$rule"
  # shellcheck disable=SC2086 # the folders are pathspecs, split on purpose
  hits=$(git grep -nE "$pattern" -- $folders ':!*.md' || true)
  if [[ -n $hits ]]; then
    echo "check-layers: $why:" >&2
    sed 's/^/    /' <<<"$hits" >&2
    failed=1
  fi
done
# A test reaches a fixture of another folder only through tests/support/ (or
# cvhub/testing/ within the management program), never through that folder's tests/.
cross=$(git grep -nE '^#include[[:space:]]*"[^"]+/tests/[^"]+"' -- '*.cpp' '*.h' |
  awk -F: '{ match($0, /"[^"]+\/tests\//); home = substr($0, RSTART + 1, RLENGTH - 8)
             if (index($1, home "/") != 1) print }' || true)
if [[ -n $cross ]]; then
  echo "check-layers: a shared test fixture belongs in tests/support/:" >&2
  sed 's/^/    /' <<<"$cross" >&2
  failed=1
fi
[[ $failed -eq 0 ]] || exit 1
echo "check-layers: every include points down"
