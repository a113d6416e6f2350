#!/usr/bin/env bash
# Opens the Tesmar dialog on the current folder: on Linux the 64-bit build
# under Wine, in a Wine prefix of its own (build/wine-prefix-run, not the
# tests' one); on Windows the exe itself.
#   bash tools/run.sh            the dialog
#   bash tools/run.sh --cli ...  the tesmar command line with these options
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"

if [[ ${1:-} == --cli ]]; then
  shift
  (
    cd "$source_dir"
    bash tools/install-deps.sh
    cmake --preset linux >/dev/null
    cmake --build build/linux --target tesmar >/dev/null
  )
  exec "$source_dir/build/linux/cli/tesmar" "$@"
fi

case "$(uname -s)" in
  MINGW* | MSYS* | CYGWIN*)
    for exe in "$source_dir/build/win32/Tesmar.exe" "$source_dir/build/win64/Tesmar.exe"; do
      if [[ -f $exe ]]; then exec "$exe"; fi
    done
    echo "Tesmar.exe is not built: cmake --preset win32 && cmake --build --preset win32" >&2
    exit 1
    ;;
esac

# A Wine prefix of its own: the tests' cleanup ends every program in theirs
# (wineserver -k), and an open dialog must not get in the tests' way.
export TESMAR_WINEPREFIX="${TESMAR_WINEPREFIX:-$source_dir/build/wine-prefix-run}"
(
  cd "$source_dir"
  bash tools/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine wine64 fonts-wqy-microhei \
    libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxfixes3
  cmake --preset win64 >/dev/null
  cmake --build build/win64 --target Tesmar >/dev/null
  bash tools/wine/prefix.sh
)
if [[ -z ${DISPLAY:-} ]]; then
  echo "tools/run.sh: built $source_dir/build/win64/Tesmar.exe, but there is no display" >&2
  echo "  (DISPLAY is not set) to open its dialog on; run it from a desktop session," >&2
  echo "  or use 'bash tools/run.sh --cli --help' for the command line" >&2
  exit 1
fi
source "$source_dir/tools/wine/env.sh"
exec "$TESMAR_WINE" "$source_dir/build/win64/Tesmar.exe"
