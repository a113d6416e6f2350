#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test.
# The stages are the scripts of tools/test.d, in the order of their names;
# each installs the packages it needs through tools/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# Runs of the program keep their journals here, never in a home folder.
export XDG_STATE_HOME="$PWD/build/test-state"

for stage in tools/test.d/*.sh; do
  echo "=== ${stage#tools/test.d/}"
  bash "$stage"
done
echo "=== every stage passed"
