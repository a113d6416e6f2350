#!/usr/bin/env bash
# The Windows program: the 32-bit release build and the 64-bit build with
# mingw-w64, the resource checks of both, and the 64-bit build's tests under
# Wine on a virtual display (the kernel here runs no 32-bit programs).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/install-deps.sh \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  wine wine64 xvfb xfonts-base fonts-wine fonts-wqy-microhei python3 \
  libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxfixes3

source tools/wine/env.sh
source tools/wine/xvfb.sh
cleanup() {
  "$TESMAR_WINESERVER" -k 2>/dev/null || true
  tesmar_xvfb_stop
}
trap cleanup EXIT

summary=()
step() {
  local name=$1
  shift
  echo "--- $name"
  if "$@"; then
    summary+=("ok      $name")
  else
    summary+=("FAILED  $name")
    printf '%s\n' "${summary[@]}"
    exit 1
  fi
}

step "win32 build (build/win32/Tesmar.exe)" \
  bash -c 'cmake --preset win32 >/dev/null && cmake --build --preset win32'
step "win32 resource checks" ctest --preset win32
step "win64 build (build/win64/Tesmar.exe)" \
  bash -c 'cmake --preset win64 >/dev/null && cmake --build --preset win64'
step "Wine prefix" bash tools/wine/prefix.sh
step "Xvfb" tesmar_xvfb_start
step "win64 tests under Wine (display $DISPLAY)" ctest --preset win64

echo "=== Windows stage"
printf '%s\n' "${summary[@]}"
