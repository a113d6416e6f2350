#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from the seed corpus in fuzz/corpus, or for the metadata reader
# from media that fuzz/make_metadata_seeds.sh makes. A property that fails stops
# the stage with the input that broke it. Each fuzzer's run count is printed.
set -euo pipefail
bash tools/install-deps.sh clang libclang-rt-14-dev
seconds="${TESMAR_FUZZ_SECONDS:-20}"
cmake --preset fuzz
targets=(text_rules new_name name_encoding entry_metadata)
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

work=build/fuzz/work
bash fuzz/make_metadata_seeds.sh "$work/seeds-entry_metadata"
for name in "${targets[@]}"; do
  seeds="fuzz/corpus/$name"
  if [ "$name" = entry_metadata ]; then seeds="$work/seeds-$name"; fi
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  rm -rf "$work/$name" && mkdir -p "$work/$name"
  log="$work/$name.log"
  if ! "build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/$name-" "$work/$name" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$name: a property failed (input saved under $work)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$name: ${runs:-?} runs in ${seconds} s"
done
