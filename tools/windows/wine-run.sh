#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the build's CMAKE_CROSSCOMPILING_EMULATOR.
#
#   wine-run.sh PREFIX DLLDIR PROGRAM.exe [ARGS...]
#
# PREFIX is the Wine prefix, made at the first run (the "null" display driver: these programs show no window,
# and no X server is needed); DLLDIR holds the DLLs the program loads (Qt, SQLite, the compiler's run time), or
# is a list of such folders separated by ":".
# The program's exit code is returned.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/wine-env.sh
. "$here/wine-env.sh"

export WINEPREFIX=$1
# Z: is the root of the Unix file system in every Wine prefix.
dll_path=""
IFS=: read -ra dll_dirs <<<"$2"
for dir in "${dll_dirs[@]}"; do dll_path+="${dll_path:+;}Z:${dir//\//\\}"; done
export WINEPATH="$dll_path${WINEPATH:+;$WINEPATH}"
shift 2
# Wine hands no QT_* variable of ours to a Windows program; the prefix's environment in the registry carries them
# (QT_QPA_PLATFORM=offscreen and QT_QPA_FONTDIR for the QTest programs). They are written again when they change.
qt_env=$(env | grep '^QT_' | sort || true)
if [ ! -f "$WINEPREFIX/.tiskel-ready" ] || [ "$qt_env" != "$(cat "$WINEPREFIX/.tiskel-qt-env" 2>/dev/null)" ]; then
    # Tests run side by side: one makes the prefix, the others wait for it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    wine_prefix "$WINEPREFIX" null
    if [ "$qt_env" != "$(cat "$WINEPREFIX/.tiskel-qt-env" 2>/dev/null)" ]; then
        "$WINE" reg delete 'HKCU\Environment' /f >/dev/null 2>&1 || true
        while IFS='=' read -r name value; do
            [ -n "$name" ] || continue
            # A Unix path is one on Wine's drive Z:.
            case $value in /*) value="Z:${value//\//\\}" ;; esac
            "$WINE" reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$value" /f >/dev/null
        done <<<"$qt_env"
        "$WINESERVER" -w
        printf '%s' "$qt_env" >"$WINEPREFIX/.tiskel-qt-env"
    fi
    exec 9>&-
fi
# A program without a console (QTest's report, Qt's messages) writes with OutputDebugString: Wine's debugstr channel
# shows it on stderr, in C escapes; here it is turned back into plain lines. Everything else on stderr passes as is.
if [ "${WINEDEBUG:-}" = "-all" ]; then
    export WINEDEBUG=-all,+debugstr
    exec "$WINE" "$@" 2> >(perl -ne '
        if (/^[0-9a-f]+:(?:warn|trace):debugstr:OutputDebugString[AW] [Lu]?"(.*)"(\.\.\.)?$/) {
            my ($text, $cut) = ($1, $2);
            $text =~ s/\\(?:x([0-9a-fA-F]{2})|u([0-9a-fA-F]{4})|(.))/
                defined $1 ? chr(hex $1) : defined $2 ? do { my $c = chr(hex $2); utf8::encode($c); $c }
                : $3 eq "n" ? "\n" : $3 eq "t" ? "\t" : $3 eq "r" ? "" : $3/ge;
            print STDERR $text, defined $cut ? "...\n" : "";
        } else {
            print STDERR $_;
        }')
fi
exec "$WINE" "$@"
