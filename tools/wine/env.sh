# Sourced: the project's own Wine prefix (never ~/.wine) and a quiet Wine.
# TESMAR_WINEPREFIX names another prefix; the default is the tests' one
# (tools/run.sh opens its dialog in build/wine-prefix-run instead).
tesmar_source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${TESMAR_WINEPREFIX:-$tesmar_source_dir/build/wine-prefix}"
export WINEARCH=win64
export WINEDEBUG=-all
# No prompts for the .NET and HTML engines while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
TESMAR_WINE=/usr/lib/wine/wine64
TESMAR_WINESERVER=/usr/lib/wine/wineserver
if [[ ! -x $TESMAR_WINESERVER ]]; then TESMAR_WINESERVER=/usr/lib/wine/wineserver64; fi
