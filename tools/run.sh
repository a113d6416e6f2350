#!/usr/bin/env bash
# Opens the Tesmar dialog: on Linux the 64-bit build under Wine, in a Wine
# prefix of its own (build/wine-prefix-run, not the tests' one); on Windows
# the exe itself. It never works on this repository's sources by accident.
#   bash tools/run.sh              the dialog on the demo folder (build/demo)
#   bash tools/run.sh FOLDER       the dialog on FOLDER
#   bash tools/run.sh --cli ...    the tesmar command line with these options, in
#                                  the current folder; inside this repository,
#                                  in the demo folder instead
#   bash tools/run.sh --fresh ...  any of the above, with the demo folder made
#                                  afresh first
# The demo folder is made when missing and kept between calls, so that a
# rename made in it can be undone by the next call.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd -P)"
demo_dir="$source_dir/build/demo"

here="$(pwd -P)"
if [[ ${1:-} == --fresh ]]; then
  shift
  rm -rf "$demo_dir"
fi

# A folder of sample entries to try the program on, unless it is there
# already: camera names, mixed-case extensions, a Chinese name and a subfolder.
make_demo_folder() {
  [[ -d $demo_dir ]] && return 0
  mkdir -p "$demo_dir/Holiday.Photos"
  local name
  for name in IMG_0001.JPG IMG_0002.JPG IMG_0003.jpeg DSC_1234.Png Report.PDF notes.txt 报告.TXT; do
    printf '%s\n' "$name" >"$demo_dir/$name"
  done
}

# Whether folder is this repository or lies inside it.
inside_repository() {
  case "$1/" in
    "$source_dir"/*) return 0 ;;
  esac
  return 1
}

if [[ ${1:-} == --cli ]]; then
  shift
  (
    cd "$source_dir"
    bash tools/install-deps.sh
    cmake --preset linux >/dev/null
    cmake --build build/linux --target tesmar >/dev/null
  )
  case "$here/" in
    "$demo_dir"/*)  # the demo folder itself, or a folder in it (made anew by --fresh)
      make_demo_folder
      cd "$here" 2>/dev/null || cd "$demo_dir"
      ;;
    *)
      if inside_repository "$here"; then
        make_demo_folder
        echo "tools/run.sh: $here is inside the repository; working in the demo folder $demo_dir" >&2
        cd "$demo_dir"
      fi
      ;;
  esac
  exec "$source_dir/build/linux/cli/tesmar" "$@"
fi

if [[ $# -gt 0 ]]; then
  folder="$(cd "$1" && pwd)"
else
  make_demo_folder
  folder="$demo_dir"
fi
echo "tools/run.sh: the dialog works in $folder" >&2

case "$(uname -s)" in
  MINGW* | MSYS* | CYGWIN*)
    for exe in "$source_dir/build/win32/Tesmar.exe" "$source_dir/build/win64/Tesmar.exe"; do
      if [[ -f $exe ]]; then
        cd "$folder"
        exec "$exe"
      fi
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
cd "$folder"
exec "$TESMAR_WINE" "$source_dir/build/win64/Tesmar.exe"
