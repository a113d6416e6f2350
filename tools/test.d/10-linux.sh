#!/usr/bin/env bash
# The native build and its whole suite.
set -euo pipefail
# The mount tests: exFAT through exfat-fuse, ext4 images, the FUSE pass-through.
bash tools/install-deps.sh fuse3 libfuse3-dev pkg-config exfat-fuse exfatprogs e2fsprogs
cmake --preset linux
cmake --build --preset linux
ctest --preset linux
