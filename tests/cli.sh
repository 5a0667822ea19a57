#!/usr/bin/env bash
# The command line of the real program: --help and --version answer on standard output and end at once, without a
# display and without touching a file; any other argument starts the program with its window hidden.
set -euo pipefail

program=$(realpath "$1")
version=$2
. "$(dirname "$0")/lib.sh"

# No display at all: a program that tried to show a window would fail here.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

answer() { # answer ARGS...: runs in an empty folder; sets out, err, status, files
    rm -rf "$work/run" && mkdir "$work/run"
    status=0
    (cd "$work/run" && exec "$program" "$@" >"$work/out" 2>"$work/err") || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    files=$(ls -A "$work/run")
}

answer --version
check "--version: its text" "$out" "tiskel $version"
check "--version: exit status" "$status" "0"
check "--version: nothing on standard error" "$err" ""
check "--version: no file made" "$files" ""

answer --help
check "--help: exit status" "$status" "0"
check "--help: nothing on standard error" "$err" ""
check "--help: no file made" "$files" ""
check "--help: the usage line first" "$(head -n1 "$work/out")" "Usage: tiskel [--help | --version | --sync | --move-to-server | ARGUMENT...]"
grep -q -- '--version' "$work/out" || fail "--help does not name --version"
grep -q 'Link.dll' "$work/out" || fail "--help does not say where the tasks live"
check "--help: lines fit 80 columns" "$(awk 'length > 80' "$work/out")" ""

answer --hidden --version
check "--version after another argument: its text" "$out" "tiskel $version"
answer --version --help
check "--help wins over --version" "$(head -n1 "$work/out")" "Usage: tiskel [--help | --version | --sync | --move-to-server | ARGUMENT...]"

if [ -w /dev/full ]; then
    status=0
    (cd "$work/run" && exec "$program" --version >/dev/full 2>/dev/null) || status=$?
    check "--version that cannot be written: exit status" "$status" "1"
fi

# Any other argument starts the program, with its window hidden: it makes its file and keeps running.
# --sync and --move-to-server without a Link.server: said on standard error, nothing made, no display needed.
answer --sync
check "--sync without Link.server: exit status" "$status" "2"
case $err in *Link.server*) echo "ok: --sync says Link.server is missing" ;; *) fail "--sync: '$err'" ;; esac
check "--sync without Link.server: no file made" "$files" ""
answer --move-to-server
check "--move-to-server without Link.server: exit status" "$status" "1"
check "--move-to-server without Link.server: no file made" "$files" ""

for argument in -h -v --HELP help --help=1 ""; do
    rm -rf "$work/run" && mkdir "$work/run"
    (cd "$work/run" && QT_QPA_PLATFORM=offscreen exec "$program" "$argument" >"$work/out" 2>&1) &
    app_pid=$!
    for _ in $(seq 100); do [ -s "$work/run/Link.dll" ] && break; sleep 0.05; done
    [ -s "$work/run/Link.dll" ] || fail "'$argument' did not start the program"
    kill -0 "$app_pid" 2>/dev/null || fail "'$argument': the program ended"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    echo "ok: '$argument' starts the program"
done

echo "command line: all checks passed"
