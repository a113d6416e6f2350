#!/usr/bin/env bash
# The installed layout, the man page, the shell completions, the Debian
# package and the Windows release zip. (The completions' offers, option by
# option, are checked by tesmar_command_line_tests in real bash, zsh and fish.)
set -euo pipefail
bash tools/install-deps.sh dpkg-dev groff-base man-db lintian unzip python3 zsh fish

failures=0
check() {  # check DESCRIPTION COMMAND...
  local description="$1"
  shift
  if "$@"; then
    echo "ok      $description"
  else
    echo "FAILED  $description"
    failures=$((failures + 1))
  fi
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

# The README's order for a newcomer: build tesmar alone, try it, make the
# package, install it, remove it. The compressed man page and changelog are
# removed first, so that the build of tesmar alone has to make them.
cmake --preset linux >/dev/null
rm -f build/linux/packaging/tesmar.1.gz build/linux/packaging/changelog.gz
cmake --build --preset linux --target tesmar >/dev/null
check "the built tesmar tells its version" test "$(build/linux/cli/tesmar --version)" = "tesmar 1.0.0.1"
deb=build/linux/tesmar_1.0.0.1_amd64.deb
rm -f "$deb"
check "cpack -G DEB after a build of tesmar alone" bash -c 'cd build/linux && cpack -G DEB >/dev/null'
check "builds $deb" test -f "$deb"
if [[ -e /usr/bin/tesmar ]] || dpkg-query -W tesmar >/dev/null 2>&1; then
  echo "skipped installing $deb: this machine has a tesmar already"
else
  "${sudo_cmd[@]}" apt-get install -y -qq "./$deb" >/dev/null
  check "the installed tesmar tells its version" test "$(/usr/bin/tesmar --version)" = "tesmar 1.0.0.1"
  check "man finds the installed man page" test "$(man -w tesmar)" = /usr/share/man/man1/tesmar.1.gz
  "${sudo_cmd[@]}" apt-get remove -y -qq tesmar >/dev/null
  check "apt-get remove takes the program and its man page away" \
    test ! -e /usr/bin/tesmar -a ! -e /usr/share/man/man1/tesmar.1.gz
fi

cmake --build --preset linux >/dev/null

# cmake --install
cmake --install build/linux --prefix "$work/prefix" >/dev/null
for file in bin/tesmar share/man/man1/tesmar.1.gz share/bash-completion/completions/tesmar \
            share/zsh/vendor-completions/_tesmar share/fish/vendor_completions.d/tesmar.fish \
            share/doc/tesmar/README.md share/doc/tesmar/copyright; do
  check "installs $file" test -f "$work/prefix/$file"
done
check "the installed README links only files that are installed with it" bash -c '
  doc="$1/share/doc/tesmar"
  for link in $(grep -oE "\]\([^)#]+\)" "$doc/README.md" | sed -E "s/^\]\((.*)\)$/\1/" | grep -vE "^[a-z]+:"); do
    test -f "$doc/$link" || { echo "missing $link"; exit 1; }
  done' _ "$work/prefix"
cmake --install build/linux --prefix "$work/stripped" --strip >/dev/null
check "cmake --install --strip leaves no symbol table" bash -c "
  ! readelf -S '$work/stripped/bin/tesmar' | grep -qE '\.symtab|\.debug_info' &&
  readelf -S build/linux/cli/tesmar | grep -qE '\.debug_info'"

# Man page: what man -l shows on a UTF-8 terminal, without a warning.
check "man page renders without warnings" \
  test -z "$(groff -ww -z -Tutf8 -man build/linux/packaging/tesmar.1 2>&1; LANG=C.UTF-8 man -l build/linux/packaging/tesmar.1 2>&1 >/dev/null)"
check "man page names every option" bash -c '
  for option in $(build/linux/cli/tesmar --help | grep -E -- "^ +-" | grep -oE -- "(^| )-{1,2}[A-Za-z0-9][a-z-]*" | tr -d " " | sort -u); do
    grep -qF -- "$(sed "s/-/\\\\-/g" <<<"$option")" build/linux/packaging/tesmar.1 || { echo "missing $option"; exit 1; }
  done'

# Bash completion: every option of --help, and the five case modes.
complete_words() {  # complete_words WORD...: what completes the last word
  bash -c 'source dist/tesmar.bash-completion
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tesmar; printf "%s\n" "${COMPREPLY[@]}"' _ "$@"
}
check "completion offers every option of --help" bash -c '
  offered="$(source dist/tesmar.bash-completion; COMP_WORDS=(tesmar "-"); COMP_CWORD=1; _tesmar; printf "%s\n" "${COMPREPLY[@]}")"
  for option in $(build/linux/cli/tesmar --help | grep -E -- "^ +-" | grep -oE -- "(^| )-{1,2}[A-Za-z0-9][a-z-]*" | tr -d " " | sort -u); do
    grep -qxF -- "$option" <<<"$offered" || { echo "not offered: $option"; exit 1; }
  done'
check "completion offers the five case modes" \
  test "$(complete_words tesmar --case '' | sort | tr '\n' ' ')" = "lower-ext lower-name none upper-ext upper-name "
check "completion of --case=up" test "$(complete_words tesmar --case = up | sort | tr '\n' ' ')" = "upper-ext upper-name "
check "the installed fish completion offers every option of --help" bash -c '
  offered="$(fish --no-config -c "source \$argv[1]; complete -C \"tesmar -\"" "$1/share/fish/vendor_completions.d/tesmar.fish" | cut -f1)"
  for option in $(build/linux/cli/tesmar --help | grep -E -- "^ +-" | grep -oE -- "(^| )-{1,2}[A-Za-z0-9][a-z-]*" | tr -d " " | sort -u); do
    grep -qxF -- "$option" <<<"$offered" || { echo "not offered: $option"; exit 1; }
  done' _ "$work/prefix"
check "the installed zsh completion is found by its name" \
  test "$(head -1 "$work/prefix/share/zsh/vendor-completions/_tesmar")" = "#compdef tesmar"

# Debian package (the one made above)
dpkg-deb -x "$deb" "$work/root"
check "the package installs nothing outside /usr" \
  test -z "$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -vE '^\./(usr(/.*)?)?$')"
check "the package has maintainer and description" \
  bash -c "dpkg-deb -f '$deb' Maintainer | grep -q . && dpkg-deb -f '$deb' Description | grep -q ."
check "the package's dependencies are computed" bash -c "dpkg-deb -f '$deb' Depends | grep -q libc6"
check "the package depends on ICU, whose transforms --translit uses" \
  bash -c "dpkg-deb -f '$deb' Depends | grep -qE '(^|, )libicu[0-9]+'"
check "the unpacked tesmar tells its version" \
  test "$("$work/root/usr/bin/tesmar" --version)" = "tesmar 1.0.0.1"
mkdir "$work/folder"
printf A >"$work/folder/a.txt"
check "the unpacked tesmar renames" bash -c "
  '$work/root/usr/bin/tesmar' -C '$work/folder' --prefix new_ >/dev/null &&
  test \"\$(cat '$work/folder/new_a.txt')\" = A && test ! -e '$work/folder/a.txt'"
check "the package installs the Simplified Chinese catalogs" bash -c "
  dpkg-deb -c '$deb' | grep -qF ./usr/share/locale/zh_CN/LC_MESSAGES/tesmar.mo &&
  dpkg-deb -c '$deb' | grep -qF ./usr/share/locale/zh_SG/LC_MESSAGES/tesmar.mo"
lintian_errors="$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep '^E:' || true)"
check "lintian reports no error" test -z "$lintian_errors"
[[ -z "$lintian_errors" ]] || echo "$lintian_errors"
ls -l "$deb"

# Windows release zip, from the 32-bit build.
if [[ -f build/win32/CPackConfig.cmake ]]; then
  (cd build/win32 && cpack -G ZIP >/dev/null)
  zip=build/win32/Tesmar-1.0.0.1-win32.zip
  check "builds $zip" test -f "$zip"
  check "the zip holds the 32-bit program and its README" python3 tools/check-release-zip.py "$zip"
  ls -l "$zip"
else
  echo "FAILED  no win32 build to make the release zip from (the windows stage builds it)"
  failures=$((failures + 1))
fi

echo "packages: $failures failed"
exit $((failures > 0))
