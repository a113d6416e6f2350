#!/usr/bin/env bash
# The whole native suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer: any finding fails the stage.
set -euo pipefail
# The mount tests: exFAT through exfat-fuse, ext4 images, the FUSE pass-through.
bash tools/install-deps.sh fuse3 libfuse3-dev pkg-config exfat-fuse exfatprogs e2fsprogs
# The shells that the completions are checked in.
bash tools/install-deps.sh zsh fish
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset linux-asan
cmake --build --preset linux-asan
ctest --preset linux-asan
