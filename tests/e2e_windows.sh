#!/usr/bin/env bash
# The Windows package under Wine, on a virtual X server with a window manager, used as a person would: unpacked
# from its zip into a folder of its own, started in an empty working folder, driven by the mouse and keyboard
# through xdotool, the file read by the Linux sqlite3.
#
#   e2e_windows.sh PACKAGE.zip [SCREENSHOT.png]
#
# WINEPREFIX names the Wine prefix to use (made when missing); the default is a fresh one in a scratch folder.
# A screenshot of the window with its Chinese text is written to SCREENSHOT.png when it is given.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/wine-env.sh
. "$here/../tools/windows/wine-env.sh"

zip=$(realpath "$1")
shot=${2:+$(realpath -m "$2")}
work=$(mktemp -d)
export WINEPREFIX=${WINEPREFIX:-$work/wine}
xvfb_pid=""
wm_pid=""
cleanup() {
    "$WINESERVER" -k 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -s "$work/app.log" ] && sed 's/^/  program: /' "$work/app.log" >&2
    exit 1
}
check() { # check "what" actual expected
    if [ "$2" != "$3" ]; then fail "$1: got '$2', expected '$3'"; fi
    echo "ok: $1"
}

# ---- the package, unpacked where nothing of the build is: a folder with a blank and Chinese in its name ----
mkdir -p "$work/程序 folder" "$work/data"
(cd "$work/程序 folder" && unzip -q "$zip")
program=$(find "$work/程序 folder" -maxdepth 2 -name tiskel.exe | head -n1)
[ -n "$program" ] || fail "no tiskel.exe in $zip"

# ---- a display of our own, with a window manager ----
exec 3<>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
for _ in $(seq 50); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
export LC_ALL=C.UTF-8
wine_prefix "$WINEPREFIX" x11 || fail "no Wine prefix"

sql() { sqlite3 "$work/data/Link.dll" "$1"; }
pixel() { # pixel X Y of the screen, as #RRGGBB
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -n1 | grep -o '#[0-9A-F]\{6\}'
}
settle() { sleep 0.5; }
# The name of row 1, beside its status icon, in window coordinates.
NAME_CROP=120x22+24+3

# ---- start in an empty folder ----
cd "$work/data"
"$WINE" "$program" >"$work/app.log" 2>&1 &
win=""
for _ in $(seq 600); do
    win=$(xdotool search --onlyvisible --name '^新任务$' 2>/dev/null | head -n1) || true
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || fail "no window titled 新任务 within a minute"
check "window title" "$(xdotool getwindowname "$win")" "新任务"
# The client window's place on the screen (xdotool adds the frame's offset twice under a reparenting manager).
geometry() { xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} END {print x, y, w, h}'; }
read -r X Y WIDTH HEIGHT <<<"$(geometry)"
check "client area" "${WIDTH}x${HEIGHT}" "360x460"
for _ in $(seq 100); do [ -s Link.dll ] && break; sleep 0.1; done
check "Link.dll holds the first task" "$(sql "select TABLENAME||'|'||IMAGEINDEX||LANGINDEX||TOTALPAGES||'|'||id from TABLES")" "新任务|111|1"
check "Link.dll is an SQLite 3 database" "$(head -c 15 Link.dll)" "SQLite format 3"
settle
check "list colour at the client area's top left" "$(pixel "$X" "$Y")" "#8491FF"
check "list colour at its right edge" "$(pixel $((X + 359)) $((Y + 200)))" "#8491FF"
check "the status icon is drawn" "$([ "$(pixel $((X + 13)) $((Y + 12)))" != "#8491FF" ] && echo drawn)" "drawn"

# ---- the Chinese text is drawn in glyphs, not in the boxes of a missing font ----
# Row 1 holds "新任务" in white, in the Song face at 17 pixels. A missing glyph is drawn as an empty box, so the middle of
# every glyph cell must hold ink; the cells are the runs of columns with ink in the row's band.
import -window "$win" "$work/window.png"
[ -n "$shot" ] && cp "$work/window.png" "$shot"
cat >"$work/glyphs.awk" <<'AWK'
function hex(h,    i, v) { v = 0; for (i = 1; i <= 2; i++) v = v * 16 + index("0123456789ABCDEF", substr(h, i, 1)) - 1; return v }
/^#/ { next }
{
    split($1, xy, ","); x = xy[1] + 0; y = xy[2] + 0
    # Ink: the row's light text on the list's #8491FF.
    if (match($0, /#[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]/)) {
        r = substr($0, RSTART + 1, 2); g = substr($0, RSTART + 3, 2)
        if (hex(r) >= 176 && hex(g) >= 176) { ink[x "," y] = 1; col[x] = 1 }
    }
    if (x > w) w = x
    if (y > h) h = y
}
END {
    n = 0; x = 0
    while (x <= w) {
        if (!col[x]) { x++; continue }
        s = x
        while (x <= w && (col[x] || col[x + 1])) x++
        e = x - 1
        if (e - s < 5) continue
        top = h; bottom = 0
        for (i = s; i <= e; i++) for (j = 0; j <= h; j++) if (ink[i "," j]) { if (j < top) top = j; if (j > bottom) bottom = j }
        filled = 0
        for (i = s + int((e - s) / 4) + 1; i < e - int((e - s) / 4); i++)
            for (j = top + int((bottom - top) / 4) + 1; j < bottom - int((bottom - top) / 4); j++)
                if (ink[i "," j]) filled++
        if (filled == 0) { print "box"; exit }
        n++
    }
    print n
}
AWK
glyphs=$(convert "$work/window.png" -crop "$NAME_CROP" +repage -depth 8 txt:- |
    awk -f "$work/glyphs.awk")
check "glyphs of 新任务 with ink inside (no boxes)" "$glyphs" "3"

click() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click "${3:-1}"; }
dblclick() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click --repeat 2 --delay 80 1; }
keys() { xdotool windowfocus --sync "$win" 2>/dev/null || true; xdotool key --delay 60 "$@"; }
wait_sql() { # wait_sql "what" QUERY EXPECTED: the file comes to hold what is expected
    for _ in $(seq 100); do [ "$(sql "$2")" = "$3" ] && break; sleep 0.1; done
    check "$1" "$(sql "$2")" "$3"
}
wait_title() {
    for _ in $(seq 100); do [ "$(xdotool getwindowname "$win" 2>/dev/null)" = "$1" ] && return 0; sleep 0.1; done
    fail "window title is '$(xdotool getwindowname "$win")', expected '$1'"
}

# ---- rename in place: double click the row, type, Enter ----
dblclick 120 14
settle
xdotool type --delay 40 "Buy milk"
keys Return
wait_sql "renamed by double click, typing and Enter" "select TABLENAME from TABLES where id = 1" "Buy milk"
wait_title "Buy milk"

# ---- add with the toolbar's button: the name comes from the clipboard ----
printf '%s' "Call Bob" | xclip -selection clipboard -loops 2 &
settle
click 129 447
wait_sql "the add button added the clipboard text" "select TABLENAME from TABLES where id = 2" "Call Bob"
keys Return
settle

# ---- the status icon finishes a task; the delete icon deletes one ----
click 10 14
wait_sql "the status icon finished task 1" "select TOTALPAGES from TABLES where id = 1" "0"
click 10 14
wait_sql "and reopened it" "select TOTALPAGES from TABLES where id = 1" "1"
click 350 42
wait_sql "the delete icon deleted task 2" "select count(*) from TABLES where id = 2" "0"

# ---- the pin keeps the window above the others: the window manager is told ----
above() { xprop -id "$win" _NET_WM_STATE 2>/dev/null | grep -c _NET_WM_STATE_ABOVE || true; }
click 346 447
for _ in $(seq 50); do [ "$(above)" = 1 ] && break; sleep 0.1; done
check "pinned: the window stays on top" "$(above)" "1"
click 346 447
for _ in $(seq 50); do [ "$(above)" = 0 ] && break; sleep 0.1; done
check "unpinned" "$(above)" "0"

check "the file is sound" "$(sql "pragma integrity_check")" "ok"
echo "e2e_windows: all checks passed"
