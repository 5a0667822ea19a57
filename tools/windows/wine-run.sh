#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the build's CMAKE_CROSSCOMPILING_EMULATOR.
#
#   wine-run.sh PREFIX DLLDIR PROGRAM.exe [ARGS...]
#
# PREFIX is the Wine prefix (made by the test fixture, see cmake/Windows.cmake); DLLDIR holds the DLLs the
# program loads (Qt, SQLite, the compiler's run time). The program's exit code is returned.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/wine-env.sh
. "$here/wine-env.sh"

export WINEPREFIX=$1
export WINEPATH="$2${WINEPATH:+;$WINEPATH}"
shift 2
[ -f "$WINEPREFIX/.tiskel-ready" ] || { echo "wine-run: no Wine prefix at $WINEPREFIX" >&2; exit 1; }
exec "$WINE" "$@"
