#!/usr/bin/env bash
# The menu entry's launcher, run from an installed tree: it starts Tiskel in $XDG_DATA_HOME/tiskel (by default
# ~/.local/share/tiskel), making the folder first, whatever folder the launcher itself is started in.
set -euo pipefail

build=$(realpath "$1")
. "$(dirname "$0")/lib.sh"

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
launcher="$work/root/usr/libexec/tiskel/tiskel-menu"
[ -x "$launcher" ] || fail "no launcher at $launcher"
mkdir "$work/elsewhere" "$work/home"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

starts_in() { # starts_in "what" FOLDER ENV...: the launcher, with ENV, makes FOLDER/Link.dll and keeps running
    local what=$1 folder=$2
    shift 2
    (cd "$work/elsewhere" && exec env "$@" "$launcher" >"$work/out" 2>&1) &
    app_pid=$!
    for _ in $(seq 100); do [ -s "$folder/Link.dll" ] && break; sleep 0.05; done
    [ -s "$folder/Link.dll" ] || fail "$what: no Link.dll in $folder; $(cat "$work/out")"
    kill -0 "$app_pid" 2>/dev/null || fail "$what: the program ended"
    check "$what: the program itself runs, not a shell" "$(readlink "/proc/$app_pid/exe")" "$work/root/usr/bin/tiskel"
    check "$what: its working folder" "$(readlink "/proc/$app_pid/cwd")" "$folder"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    check "$what: nothing in the folder the launcher was started in" "$(ls -A "$work/elsewhere")" ""
}

starts_in "XDG_DATA_HOME, made first" "$work/data home/a/tiskel" "XDG_DATA_HOME=$work/data home/a" "HOME=$work/home"
starts_in "no XDG_DATA_HOME: ~/.local/share" "$work/home/.local/share/tiskel" -u XDG_DATA_HOME "HOME=$work/home"
rm -rf "$work/home/.local"
starts_in "an empty XDG_DATA_HOME: ~/.local/share" "$work/home/.local/share/tiskel" XDG_DATA_HOME= "HOME=$work/home"
rm -rf "$work/home/.local"
starts_in "a relative XDG_DATA_HOME is ignored" "$work/home/.local/share/tiskel" XDG_DATA_HOME=data "HOME=$work/home"
check "the relative folder was not made" "$(ls -A "$work/elsewhere")" ""

# A data folder that cannot be made: the launcher says so and ends with status 1, starting nothing.
touch "$work/plain-file"
status=0
(cd "$work/elsewhere" && exec env "XDG_DATA_HOME=$work/plain-file" "$launcher" >"$work/out" 2>"$work/err") || status=$?
check "an unusable data folder: exit status" "$status" "1"
grep -q "cannot use the folder $work/plain-file/tiskel" "$work/err" || fail "no message: $(cat "$work/err")"
echo "ok: an unusable data folder is reported"

echo "launcher: all checks passed"
