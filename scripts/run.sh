#!/usr/bin/env bash
# Sets up a machine and builds the Cryvane installation folder (build/dist).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
echo "Cryvane is built in $(pwd)/build/dist"
ls build/dist
