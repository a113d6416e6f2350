#!/usr/bin/env bash
# Makes the project's Wine prefix once: boots it and maps the dialog font
# "MS Shell Dlg" to a font with Chinese glyphs.
set -euo pipefail
source "$(dirname "$0")/env.sh"
stamp="$WINEPREFIX/.tesmar-ready"
if [[ -f $stamp ]]; then exit 0; fi
mkdir -p "$WINEPREFIX"
echo "Making the Wine prefix $WINEPREFIX (this takes a while once)"
"$TESMAR_WINE" wineboot -i >/dev/null 2>&1 || true
substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
for face in "MS Shell Dlg" "MS Shell Dlg 2"; do
  "$TESMAR_WINE" reg add "$substitutes" /v "$face" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
"$TESMAR_WINESERVER" -w
touch "$stamp"
