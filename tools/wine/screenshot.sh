#!/usr/bin/env bash
# Takes the README's screenshot: the dialog after a sample run, under Xvfb.
#   bash tools/wine/screenshot.sh [OUTPUT.png]   (default docs/dialog.png)
set -euo pipefail
cd "$(dirname "$0")/../.."
output="${1:-docs/dialog.png}"
bash tools/install-deps.sh imagemagick xvfb
cmake --preset win64 >/dev/null
cmake --build build/win64 --target Tesmar tesmar_dialog_driver >/dev/null
bash tools/wine/prefix.sh
source tools/wine/env.sh
source tools/wine/xvfb.sh
tesmar_xvfb_start
trap tesmar_xvfb_stop EXIT
geometry_file="$(mktemp)"
"$TESMAR_WINE" build/win64/tests/windows/tesmar_dialog_driver.exe "$PWD/build/win64/Tesmar.exe" \
  --pose >"$geometry_file" &
driver=$!
for _ in $(seq 1 200); do
  [[ -s $geometry_file ]] && break
  sleep 0.1
done
sleep 1  # let the log box repaint
geometry="$(tr -d '\r\n' <"$geometry_file")"
mkdir -p "$(dirname "$output")"
import -window root -crop "$geometry" +repage "$output"
wait "$driver" || true
rm -f "$geometry_file"
echo "wrote $output ($geometry)"
