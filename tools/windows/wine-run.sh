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
# (QT_QPA_PLATFORM=offscreen and QT_QPA_FONTDIR for the QTest programs). Programs run side by side in one prefix,
# and a test script may set fewer of them than a QTest program: a variable is only ever added or given its new
# value, never taken away, so that no program starting meanwhile finds the environment half written (without
# QT_QPA_PLATFORM it would run on Wine's own windows and clipboard, which every program in the prefix shares).
qt_env=$(env | grep '^QT_' | LC_ALL=C sort || true)
saved_env=$WINEPREFIX/.tiskel-qt-env
# This call's variables that the prefix's environment lacks, or holds with another value.
unsaved_env() { LC_ALL=C comm -23 <(sed '/^$/d' <<<"$qt_env") <(LC_ALL=C sort "$saved_env" 2>/dev/null || true); }
if [ ! -f "$WINEPREFIX/.tiskel-ready" ] || [ -n "$(unsaved_env)" ]; then
    # Tests run side by side: one makes the prefix, the others wait for it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    wine_prefix "$WINEPREFIX" null
    unsaved=$(unsaved_env)
    if [ -n "$unsaved" ]; then
        while IFS='=' read -r name value; do
            # A Unix path is one on Wine's drive Z:.
            case $value in /*) value="Z:${value//\//\\}" ;; esac
            "$WINE" reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$value" /f >/dev/null
        done <<<"$unsaved"
        "$WINESERVER" -w
        # The record of what the prefix holds: each name once, with its newest value.
        { LC_ALL=C sort "$saved_env" 2>/dev/null || true; printf '%s\n' "$unsaved"; } |
            awk -F= 'NF { value[$1] = $0 } END { for (name in value) print value[name] }' | LC_ALL=C sort >"$saved_env.new"
        mv "$saved_env.new" "$saved_env"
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
