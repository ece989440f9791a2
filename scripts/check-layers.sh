#!/usr/bin/env bash
# Keeps the layers pointing down and the house habits kept: fails, naming
# file, line and rule, when a file includes what its layer may not see or
# holds what the house never writes. The rules are the two tables of
# CONTRIBUTING.md ("Layers: what each folder never includes", "Habits").
# Usage: scripts/check-layers.sh [--build DIR]
#   --build DIR  also reads DIR/compile_commands.json: no file of a folder
#                that never includes Qt gets a Qt include path
set -euo pipefail
cd "$(dirname "$0")/.."
# The system's python3 (scripts/install-deps.sh installs it), ahead of any
# version manager's shim on PATH.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" scripts/lib/check_layers.py "$@"
