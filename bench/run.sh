#!/usr/bin/env bash
# Builds tesmar and the benchmark programs, then times every tool.
#   bash bench/run.sh [--entries N] [--runs K] [--out-dir DIR] [--help for the rest]
# Writes DIR/benchmark.md (the table), DIR/benchmark.png (the chart) and
# DIR/benchmark-runs.csv (every run); DIR is docs/ unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh gnuplot-nox mmv rename time python3 libbenchmark-dev util-linux valgrind
build_dir=${TESMAR_BENCH_BUILD_DIR:-build/linux}
if [[ $build_dir == build/linux ]]; then
  cmake --preset linux >/dev/null
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target tesmar bench_floor bench_dialog_way bench_micro >/dev/null
exec python3 bench/harness.py --build-dir "$build_dir" "$@"
