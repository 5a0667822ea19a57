#!/usr/bin/env bash
# What the window manager decides: the real program under a virtual X server with openbox, driven by xdotool.
# Presses on the placeholder as short as a touchpad tap gives (press and release with nothing in between) must
# neither move the window nor leave the window manager moving it; a drag moves it; a double click adds one task;
# the pin keeps the window above another one, and unpinning lets it go below again.
set -euo pipefail

program=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
start_xvfb
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

# openbox with its default configuration; it runs the start-up command once it manages the screen.
HOME="$work" openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 400); do [ -e "$work/wm-ready" ] && break; sleep 0.05; done
[ -e "$work/wm-ready" ] || fail "openbox did not start: $(cat "$work/openbox.log")"

cd "$work"
"$program" >"$work/app.log" 2>&1 &
pids+=($!)
win=$(xdotool search --sync --limit 1 --name '^新任务$' 2>/dev/null | head -n1) || true
[ -n "$win" ] || fail "no window titled 新任务"
wait_equal "the window is shown" "xwininfo -id $win | grep -o IsViewable" "IsViewable"

# The window's place, for comparisons: under a reparenting window manager xdotool's figure carries the frame's
# offset, the same at every place.
place() { xdotool getwindowgeometry "$win" | sed -n 's/^ *Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }
tasks() { sqlite3 -cmd '.timeout 5000' "$work/Link.dll" 'select count(*) from TABLES'; }
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -n1 | grep -o '#[0-9A-F]\{6\}'; }
far_x=800 far_y=700  # a point on the bare desktop, away from the window
away() { xdotool mousemove $far_x $far_y; sleep 0.1; }
# The screen position of the window's client origin, found with the pointer: sets X and Y.
origin() {
    away
    xdotool mousemove --sync --window "$win" 0 0
    eval "$(xdotool getmouselocation --shell)"
    away
}
# A point of the placeholder in window coordinates, clear of its caption; it stays on the placeholder while the
# list holds fewer than 14 rows. (The pointer is moved there from elsewhere: xdotool's --sync waits for a move.)
panel_x=20
panel_y=400
to_panel() { xdotool mousemove --sync $((X + panel_x)) $((Y + panel_y)); }
origin
start=$(place)

# ---- a zero-length click on the placeholder moves nothing, and the next click elsewhere neither ----
for try in $(seq 8); do
    to_panel
    xdotool mousedown 1 mouseup 1
    sleep 0.2
    away
    xdotool click 1
    sleep 0.3
    [ "$(place)" = "$start" ] || fail "zero-length click $try: the window moved from $start to $(place)"
done
echo "ok: eight zero-length clicks on the placeholder left the window at $start"

# ---- a press held while the pointer moves less than the drag distance moves nothing ----
to_panel
xdotool mousedown 1
xdotool mousemove --sync $((X + panel_x + 2)) $((Y + panel_y + 1))
sleep 0.2
xdotool mouseup 1
sleep 0.2
away
xdotool click 1
sleep 0.3
check "a press that moved 3 pixels left the window in place" "$(place)" "$start"

# ---- zero-length double clicks on the placeholder add exactly one task each ----
for try in $(seq 4); do
    before=$(tasks)
    to_panel
    xdotool mousedown 1 mouseup 1 mousedown 1 mouseup 1
    wait_equal "zero-length double click $try added one task" tasks "$((before + 1))"
    check "zero-length double click $try left the window in place" "$(place)" "$start"
    away
    sleep 0.6  # beyond the double-click interval: the next two presses are a double click of their own
done

# ---- a drag beyond the drag distance moves the window with the pointer ----
# The first step (8 + 6 pixels) is beyond Qt's drag distance of 10: the window manager takes over from there and
# moves the window by the rest of the way.
to_panel
xdotool mousedown 1
xdotool mousemove --sync $((X + panel_x + 8)) $((Y + panel_y + 6))
sleep 0.2
for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((X + panel_x + 8 + step * 10)) $((Y + panel_y + 6 + step * 5))
    sleep 0.05
done
sleep 0.2
xdotool mouseup 1
IFS=, read -r start_x start_y <<<"$start"
wait_equal "a drag moved the window with the pointer" place "$((start_x + 60)),$((start_y + 30))"
moved=$(place)
away
xdotool click 1
sleep 0.3
check "the move ended with the release" "$(place)" "$moved"
origin

# ---- the pin keeps the window above another; unpinning lets it go below again ----
# Another window over the placeholder's point, with a colour of its own.
xlogo -bg '#00FF00' -fg '#00FF00' -geometry 300x200+$((X + panel_x - 50))+$((Y + panel_y - 100)) >"$work/xlogo.log" 2>&1 &
pids+=($!)
other=$(xdotool search --sync --limit 1 --class '^xlogo$' 2>/dev/null | head -n1) || true
[ -n "$other" ] || fail "no second window"
seen() { pixel $((X + panel_x)) $((Y + panel_y)); }
raise_other() { xdotool windowactivate --sync "$other" 2>/dev/null || true; }
pin() { xdotool mousemove --sync $((X + 346)) $((Y + 447)) click 1; away; }
raise_other
wait_equal "the other window covers the unpinned window" seen "#00FF00"
pin
wait_equal "the pinned window comes above" seen "#8491FF"
raise_other
sleep 0.4  # the window manager has had its chance to stack the other one above
check "the pinned window stays above the activated other window" "$(seen)" "#8491FF"
pin
raise_other
wait_equal "after unpinning, the other window goes above again" seen "#00FF00"

kill -0 "${pids[2]}" || fail "the program ended"

# ---- closing while another program holds the lock: the box that tells why answers at once, no second box
# follows it, and the second close asks "新名称尚未保存，仍要关闭吗？" ----
xdotool windowactivate --sync "$win" 2>/dev/null || true
origin
xdotool mousemove --sync $((X + 120)) $((Y + 14)) click --repeat 2 --delay 80 1
wait_equal "a double click opened the editor" "pixel $((X + 300)) $((Y + 14))" "#FFFFFF"
xdotool type --delay 30 "typed"
mkfifo "$work/lock.in"
sqlite3 "$work/Link.dll" <"$work/lock.in" >/dev/null 2>&1 &
pids+=($!)
exec 4>"$work/lock.in"
# The lock is waited for as a user's sqlite3 would with a busy timeout: the window may be reading at that moment.
echo '.timeout 5000' >&4
echo 'BEGIN EXCLUSIVE;' >&4
locked() { sqlite3 "$work/Link.dll" 'select count(*) from TABLES' >/dev/null 2>&1 && echo free || echo locked; }
wait_equal "another program holds the lock" locked "locked"
boxes() { xdotool search --onlyvisible --name '^Tiskel任务清单$' 2>/dev/null | grep -v "^$win\$" || true; }
xdotool key --clearmodifiers alt+F4
wait_equal "the first close shows one box" "boxes | wc -l" "1"
xdotool windowactivate --sync "$(boxes)" 2>/dev/null || true
xdotool key Return
wait_equal "Return closed it, and no box followed" "boxes | wc -l" "0"
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wait_equal "the second close asks" "boxes | wc -l" "1"
xdotool windowactivate --sync "$(boxes)" 2>/dev/null || true
xdotool key --delay 80 shift+Tab space  # Yes
for _ in $(seq 400); do kill -0 "${pids[2]}" 2>/dev/null || break; sleep 0.05; done
kill -0 "${pids[2]}" 2>/dev/null && fail "Yes to the question did not close the program"
status=0
wait "${pids[2]}" || status=$?
check "the program closed with status 0" "$status" "0"
echo 'COMMIT;' >&4
exec 4>&-
wait_equal "the name typed was not stored" "sqlite3 -cmd '.timeout 5000' $work/Link.dll \"select count(*) from TABLES where TABLENAME = 'typed'\"" "0"

echo "e2e under a window manager: all checks passed"
