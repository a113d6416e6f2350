#!/usr/bin/env bash
# Runs a Windows x86-64 program under Wine in the project's prefix.
set -euo pipefail
source "$(dirname "$0")/env.sh"
exec "$TESMAR_WINE" "$@"
