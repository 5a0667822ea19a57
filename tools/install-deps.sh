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
    libsqlite3-dev
    # tests and benchmarks
    libgtest-dev libbenchmark-dev sqlite3 xvfb xdotool xclip x11-apps imagemagick xauth
    # fuzzing (tools/run-fuzz.sh): clang and its libFuzzer and sanitizer run times
    clang libclang-rt-14-dev
    # packaging checks: the desktop entry and AppStream validators, dpkg-shlibdeps for the package
    desktop-file-utils appstream dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
