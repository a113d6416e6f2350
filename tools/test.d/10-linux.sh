#!/usr/bin/env bash
# The native build and its whole suite.
set -euo pipefail
# The mount tests: exFAT through exfat-fuse, ext4 images, the FUSE pass-through.
bash tools/install-deps.sh fuse3 libfuse3-dev pkg-config exfat-fuse exfatprogs e2fsprogs
# The shells that the completions are checked in.
bash tools/install-deps.sh zsh fish
cmake --preset linux
cmake --build --preset linux
ctest --preset linux

# tools/run.sh never renames the sources: from inside the repository its
# command line works in the demo folder, and says so.
said="$(bash tools/run.sh --cli --prefix x_ 2>&1 >/dev/null)"
grep -qF "working in the demo folder $(pwd -P)/build/demo" <<<"$said"
test -f build/demo/x_IMG_0001.JPG
test -f CMakeLists.txt && test ! -e x_CMakeLists.txt
echo "tools/run.sh --cli from the repository: worked in build/demo"
