#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tiskel need.
# Idempotent: returns at once when everything is present. As root it runs apt-get;
# otherwise it prints the exact command to run and stops.
set -euo pipefail

packages=(
    # build
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    # run time: the SQLite driver, SVG icons and a Song-style CJK face
    libqt6sql6-sqlite libqt6svg6 fonts-arphic-uming
    # Qt's own Simplified Chinese texts: the buttons of message boxes, the editor's menu
    qt6-translations-l10n
    libsqlite3-dev
    # the server store: Qt's PostgreSQL driver and libpq; the server itself for the tests' private cluster, and
    # openssl for that cluster's certificates when a test turns TLS on
    libqt6sql6-psql libpq-dev postgresql-15 openssl
    # tests and benchmarks; `locales` for the second locale the tests run under
    libgtest-dev libbenchmark-dev sqlite3 xvfb xdotool xclip x11-apps imagemagick xauth openbox locales
    # fuzzing (tools/run-fuzz.sh): clang and its libFuzzer and sanitizer run times
    clang libclang-rt-14-dev
    # packaging: the desktop entry and AppStream validators, dpkg-shlibdeps and `file` for CPack's .deb,
    # lintian to check it
    desktop-file-utils appstream dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# The tests also run under fi_FI.UTF-8, a locale that writes the time as 07.47.53.
locale_missing=0
grep -qx 'fi_FI.utf8' <<<"$(locale -a 2>/dev/null)" || locale_missing=1

[ ${#missing[@]} -eq 0 ] && [ $locale_missing -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages or locales. Install them with:" >&2
    [ ${#missing[@]} -eq 0 ] \
        || echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    [ $locale_missing -eq 0 ] \
        || echo "  sudo sed -i 's/^# *fi_FI.UTF-8 UTF-8/fi_FI.UTF-8 UTF-8/' /etc/locale.gen && sudo locale-gen" >&2
    exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ $locale_missing -eq 1 ]; then
    [ ! -f /etc/locale.gen ] || sed -i 's/^# *fi_FI.UTF-8 UTF-8/fi_FI.UTF-8 UTF-8/' /etc/locale.gen
    grep -qsx 'fi_FI.UTF-8 UTF-8' /etc/locale.gen || echo 'fi_FI.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen --keep-existing
fi
