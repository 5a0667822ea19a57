#!/usr/bin/env bash
# Starts the real program under a virtual X server in an empty folder and uses it as a person would:
# the mouse and keyboard through xdotool, the clipboard through xclip, the file through sqlite3.
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { # check "what" actual expected
    if [ "$2" != "$3" ]; then fail "$1: got '$2', expected '$3'"; fi
    echo "ok: $1"
}

# A display of our own.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

sql() { sqlite3 "$work/Link.dll" "$1"; }
pixel() { # pixel X Y of the screen, as #RRGGBB
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -n1 | grep -o '#[0-9A-F]\{6\}'
}
wait_title() { # wait_title TITLE: the main window shows TITLE
    for _ in $(seq 100); do
        [ "$(xdotool getwindowname "$win" 2>/dev/null)" = "$1" ] && return 0
        sleep 0.05
    done
    fail "window title is '$(xdotool getwindowname "$win")', expected '$1'"
}
settle() { sleep 0.3; }

# ---- start in an empty folder ----
cd "$work"
"$program" >"$work/app.log" 2>&1 &
app_pid=$!
win=$(xdotool search --sync --limit 1 --name '^新任务$' 2>/dev/null | head -n1) || true
[ -n "$win" ] || fail "no window titled 新任务"
check "window title" "$(xdotool getwindowname "$win")" "新任务"
eval "$(xdotool getwindowgeometry --shell "$win")"
check "window size" "${WIDTH}x${HEIGHT}" "360x460"
check "window place" "$X,$Y" "96,107"
check "the file holds the first task" "$(sql "select TABLENAME||'|'||length(pCLASS)||'|'||IMAGEINDEX||LANGINDEX||TOTALPAGES||'|'||id from TABLES")" "新任务|14|111|1"
settle
check "list colour in a row's margin" "$(pixel $((X + 200)) $((Y + 1)))" "#8491FF"
check "placeholder colour under the row" "$(pixel $((X + 20)) $((Y + 300)))" "#8491FF"
check "the status icon is drawn" "$( [ "$(pixel $((X + 13)) $((Y + 12)))" != "#8491FF" ] && echo drawn)" "drawn"

echo "e2e: all checks passed"
