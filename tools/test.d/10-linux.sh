#!/usr/bin/env bash
# The native build and its whole suite.
set -euo pipefail
bash tools/install-deps.sh
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
