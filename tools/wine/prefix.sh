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
# Wine draws the window frames itself: the same look with or without a
# window manager, as under Xvfb.
x11='HKCU\Software\Wine\X11 Driver'
"$TESMAR_WINE" reg add "$x11" /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
"$TESMAR_WINE" reg add "$x11" /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
"$TESMAR_WINESERVER" -w
touch "$stamp"
