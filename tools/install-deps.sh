#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, if missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ libgtest-dev googletest
  # The command line's libraries: its allocator, JSON output, patterns
  # (PCRE2), Unicode letter case and transforms (ICU's common and i18n
  # libraries, both in libicu-dev) and the journal's checksum.
  libmimalloc-dev nlohmann-json3-dev libpcre2-dev libicu-dev libdeflate-dev pkg-config
  # The message catalogs (xgettext, msgfmt), and the locales that the tests
  # of the languages run in.
  gettext locales
  # What an entry's file says of itself: EXIF and XMP (exiv2), audio tags
  # (TagLib); and the tools that the tests make their media with.
  libexiv2-dev libtag1-dev imagemagick libimage-exiftool-perl ffmpeg
)
# Further groups are added by the parts of the project that need them.
packages+=("$@")

# The Chinese locales of those tests, made once.
generate_test_locales() {
  local sudo_prefix=()
  if [[ $(id -u) -ne 0 ]]; then sudo_prefix=(sudo); fi
  local locale
  for locale in zh_CN zh_SG zh_TW; do
    if ! locale -a 2>/dev/null | grep -qixF "$locale.utf8"; then
      "${sudo_prefix[@]}" localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
    fi
  done
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  generate_test_locales
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another apt may be running (an unattended upgrade, a second stage). The
# install waits for the dpkg lock; the update's lists lock has no such
# option, so the update is tried again after a pause.
tries=5
for ((try = 1; ; try++)); do
  if "${sudo_cmd[@]}" apt-get update -qq; then break; fi
  if ((try == tries)); then
    echo "apt-get update failed $tries times" >&2
    exit 1
  fi
  echo "apt-get update failed (try $try of $tries); again in 30 s" >&2
  sleep 30
done
"${sudo_cmd[@]}" apt-get install -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends \
  "${missing[@]}"
generate_test_locales
