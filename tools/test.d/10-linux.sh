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
said="$(bash tools/run.sh --fresh --cli --prefix x_ 2>&1 >/dev/null)"
grep -qF "working in the demo folder $(pwd -P)/build/demo" <<<"$said"
test -f build/demo/x_IMG_0001.JPG
test -f CMakeLists.txt && test ! -e x_CMakeLists.txt
echo "tools/run.sh --cli from the repository: worked in build/demo"

# The README's walk-through, as written there: a rename in the demo folder,
# then its undo by a later call, which finds the folder as the rename left it.
walk_through="$(awk '
  /^```sh/ { block = ""; in_block = 1; next }
  /^```/ { if (block ~ /--cli --undo/) printf "%s", block; in_block = 0; next }
  in_block && /^bash tools\/run.sh / { sub(/ +#.*/, ""); block = block $0 "\n" }' README.md)"
grep -qF -- '--cli --undo' <<<"$walk_through"
while IFS= read -r command; do
  bash -c "$command" </dev/null >/dev/null 2>&1 || { echo "the README's walk-through fails at: $command" >&2; exit 1; }
  if [[ $command == *--replace\ photo_* ]]; then
    test -f build/demo/photo_0001.JPG && test ! -e build/demo/IMG_0001.JPG
  fi
done <<<"$walk_through"
test -f build/demo/IMG_0001.JPG && test ! -e build/demo/photo_0001.JPG
# --fresh makes the demo folder anew: a stray entry is gone, the samples are back.
touch build/demo/stray.txt
bash tools/run.sh --fresh --cli --dry-run --prefix new_ >/dev/null 2>&1
test ! -e build/demo/stray.txt && test -f build/demo/IMG_0001.JPG
echo "tools/run.sh --cli keeps the demo folder between calls: the rename was undone"
