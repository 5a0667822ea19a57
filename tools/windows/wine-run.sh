#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the build's CMAKE_CROSSCOMPILING_EMULATOR.
#
#   wine-run.sh PREFIX DLLDIR PROGRAM.exe [ARGS...]
#
# PREFIX is the Wine prefix, made at the first run (the "null" display driver: these programs show no window,
# and no X server is needed); DLLDIR holds the DLLs the program loads (Qt, SQLite, the compiler's run time).
# The program's exit code is returned.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/wine-env.sh
. "$here/wine-env.sh"

export WINEPREFIX=$1
# Z: is the root of the Unix file system in every Wine prefix.
export WINEPATH="Z:${2//\//\\}${WINEPATH:+;$WINEPATH}"
shift 2
if [ ! -f "$WINEPREFIX/.tiskel-ready" ]; then
    # Tests run side by side: one makes the prefix, the others wait for it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    wine_prefix "$WINEPREFIX" null
    exec 9>&-
fi
exec "$WINE" "$@"
