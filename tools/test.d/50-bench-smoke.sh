#!/usr/bin/env bash
# Keeps the benchmark working: the whole harness once at 1,000 entries, the
# instruction count at 300 and 3,000, and the micro-benchmarks briefly.
# Times and counts are printed, never judged.
set -euo pipefail
out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT
bash bench/run.sh --entries 1000 --runs 2 --micro-min-time 0.01 --instructions 300,3000 --undo-entries 2000 \
  --work-dir "$out_dir/work" --out-dir "$out_dir"
test -s "$out_dir/benchmark.png"
test -s "$out_dir/benchmark.md"
