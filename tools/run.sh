#!/usr/bin/env bash
# Builds tesmar and runs it on the current directory with the given options.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$source_dir"
  bash tools/install-deps.sh
  cmake --preset linux >/dev/null
  cmake --build build/linux --target tesmar >/dev/null
)
exec "$source_dir/build/linux/cli/tesmar" "$@"
