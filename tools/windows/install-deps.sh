#!/usr/bin/env bash
# Installs the Debian packages that cross-building Tiskel for Windows and testing it under Wine need,
# on top of those of tools/install-deps.sh (the host's Qt tools moc, rcc and uic are used as they are).
# Idempotent: returns at once when everything is present. As root it runs apt-get; otherwise it prints
# the exact command to run and stops.
set -euo pipefail

packages=(
    # the MinGW-w64 cross compilers with POSIX threads (std::thread, as Qt needs), windres, gendef
    g++-mingw-w64-x86-64-posix mingw-w64-tools
    # building Qt and SQLite from Debian's sources: Ninja, Tcl for SQLite's amalgamation, dpkg-source
    ninja-build tcl dpkg-dev xz-utils
    # packaging and testing: zip, NSIS for the setup program, Wine (its 64-bit loader wine64), the host's sqlite3
    # and Xvfb; lnkinfo reads a shortcut, exiftool a program's version, icoutils its icon
    zip nsis unzip wine wine64 sqlite3 xvfb xdotool xclip x11-apps x11-utils imagemagick xauth
    liblnk-utils libimage-exiftool-perl icoutils
    # the window manager that decides stacking under Xvfb (the pin)
    openbox
    # a CJK face that stands in for SimSun under Wine
    fonts-arphic-uming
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
# Another process may hold the dpkg lock for a while: apt waits for it.
apt_opts=(-o DPkg::Lock::Timeout=600)
apt-get "${apt_opts[@]}" update -qq
apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
