#!/usr/bin/env bash
# Makes the setup program from the folder the zip holds, with NSIS's makensis (resources/windows/tiskel.nsi):
#
#   make-setup.sh FOLDER ICON VERSION SETUP.exe
#
# The folder's files are listed for the script, one File line each for the install and one Delete line each for
# the uninstall, so that the uninstaller removes exactly what was installed and nothing else in the folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=$(realpath "$1")
icon=$(realpath "$2")
version=$3
setup=$(realpath -m "$4")
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT

windows_path() { local path=$1; printf '%s' "${path//\//\\}"; }
(
    cd "$folder"
    find . -type f -name '*[\"$]*' | grep -q . && { echo "make-setup: a file name holds \" or \$" >&2; exit 1; }
    find . -type d | sed 's|^\./\?||' | sort | while read -r dir; do
        echo "SetOutPath \"\$INSTDIR${dir:+\\$(windows_path "$dir")}\""
        find "./$dir" -mindepth 1 -maxdepth 1 -type f | sed 's|^\./||; s|^/||' | sort | while read -r file; do
            echo "File \"$folder/$file\""
        done
    done >"$lists/files.install.nsh"
    find . -type f | sed 's|^\./||' | sort | while read -r file; do
        echo "Delete \"\$INSTDIR\\$(windows_path "$file")\""
    done >"$lists/files.uninstall.nsh"
    find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r dir; do
        echo "RMDir \"\$INSTDIR\\$(windows_path "$dir")\""
    done >>"$lists/files.uninstall.nsh"
)
# The four numbers of a file's version: 1.0 is 1.0.0.0.
IFS=. read -ra numbers <<<"$version.0.0.0"
version4="${numbers[0]}.${numbers[1]}.${numbers[2]}.${numbers[3]}"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION4="$version4" -DFILES="$lists/files" -DICON="$icon" -DOUTFILE="$setup" \
    "$root/resources/windows/tiskel.nsi"
