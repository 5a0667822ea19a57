#!/usr/bin/env bash
# Starts the real program under a virtual X server in an empty folder and uses it as a person would:
# the mouse and keyboard through xdotool, the clipboard through xclip, the file through sqlite3.
set -euo pipefail

program=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
start_xvfb
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

sql() { sqlite3 -cmd '.timeout 5000' "$work/Link.dll" "$1"; }
pixel() { # pixel X Y of the screen, as #RRGGBB
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -n1 | grep -o '#[0-9A-F]\{6\}'
}
wait_title() { # wait_title TITLE: the main window shows TITLE (a glob)
    for _ in $(seq 400); do
        # shellcheck disable=SC2053
        [[ "$(xdotool getwindowname "$win" 2>/dev/null)" == $1 ]] && { echo "ok: the title is $1"; return 0; }
        sleep 0.05
    done
    fail "window title is '$(xdotool getwindowname "$win")', expected '$1'"
}
boxes() { xdotool search --onlyvisible --name '^Tiskel任务清单$' 2>/dev/null | grep -v "^$win\$" | wc -l; }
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
# libpq is for a folder with Link.server: the start here has not loaded it.
check "libpq not loaded without Link.server" "$(grep -c 'libpq\.so' "/proc/$app_pid/maps" || true)" "0"
# The window's icon, set once the window is drawn, at the sizes the window manager picks from.
wait_equal "the window's icon" "xprop -id $win _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' '" \
    "Icon (16 x 16) Icon (32 x 32) Icon (64 x 64) Icon (128 x 128) "
check "the file holds the first task" "$(sql "select TABLENAME||'|'||length(pCLASS)||'|'||IMAGEINDEX||LANGINDEX||TOTALPAGES||'|'||id from TABLES")" "新任务|14|111|1"
settle
check "list colour in a row's margin" "$(pixel $((X + 200)) $((Y + 1)))" "#8491FF"
check "placeholder colour under the row" "$(pixel $((X + 20)) $((Y + 300)))" "#8491FF"
check "the status icon is the open mark: its blue \"i\"" "$(pixel $((X + 13)) $((Y + 14)))" "#1F5FD6"

click() { # click X Y [BUTTON] in window coordinates
    xdotool mousemove --sync $((X + $1)) $((Y + $2)) click "${3:-1}"
}
dblclick() { xdotool mousemove --sync $((X + $1)) $((Y + $2)) click --repeat 2 --delay 80 1; }
keys() { xdotool windowfocus --sync "$win" 2>/dev/null || true; xdotool key --delay 50 "$@"; }
wait_sql() { # wait_sql "what" QUERY EXPECTED: the file comes to hold what is expected
    for _ in $(seq 400); do [ "$(sql "$2")" = "$3" ] && break; sleep 0.05; done
    check "$1" "$(sql "$2")" "$3"
}
box() { # the window of a message box titled $1
    for _ in $(seq 400); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -v "^$win\$" | head -n1) || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.05
    done
}
answer() { # answer WINDOW KEYS...: focus a box and press keys in it
    local w=$1; shift
    xdotool windowfocus --sync "$w" 2>/dev/null || true
    sleep 0.2
    xdotool key --delay 80 "$@"
}

# ---- rename in place: double click a row, type, Enter ----
dblclick 120 14
settle
xdotool type --delay 30 "Buy milk"
keys Return
wait_sql "renamed by double click, typing and Enter" "select TABLENAME from TABLES where id = 1" "Buy milk"
wait_title "Buy milk"

# ---- Ctrl+N takes the name from the clipboard ----
printf '%s' "Call Bob's office" | xclip -selection clipboard -loops 1 &
sleep 0.3
keys ctrl+n
wait_sql "Ctrl+N added the clipboard text" "select TABLENAME from TABLES where id = 2" "Call Bob's office"
keys Return
settle

# ---- a press on the status icon finishes the task; one on the delete icon deletes it ----
click 10 14
wait_sql "the status icon finished task 1" "select TOTALPAGES from TABLES where id = 1" "0"
click 350 42
wait_sql "the delete icon deleted task 2" "select count(*) from TABLES where id = 2" "0"

# ---- copy all names, then read the clipboard back ----
click 299 447
msg=$(box "Tiskel任务清单")
[ -n "$msg" ] || fail "no message after copying all names"
answer "$msg" Return
settle
check "copy all put every name on the clipboard" "$(xclip -o -selection clipboard | od -c | head -n1 | tr -s ' ')" "$(printf 'Buy milk\r\n' | od -c | head -n1 | tr -s ' ')"

# ---- clear finished, confirmed ----
click 226 447
confirm=$(box "警告")
[ -n "$confirm" ] || fail "no confirmation before clearing"
answer "$confirm" shift+Tab space
wait_sql "a confirmed clear removed the finished task" "select count(*) from TABLES" "0"
wait_title "Halvory To-Do-List"

# ---- another program's change shows up by itself: a task added with sqlite3 gets its row and status icon ----
sql "insert into TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) values ('from sqlite3', '202401010000', '1', '1', '1')"
for _ in $(seq 30); do [ "$(pixel $((X + 13)) $((Y + 14)))" = "#1F5FD6" ] && break; sleep 0.05; done
check "a task another program added is shown within a second and a half" "$(pixel $((X + 13)) $((Y + 14)))" "#1F5FD6"

# ---- another file moved over Link.dll is the list within a second; a removed one is said in the caption ----
sqlite3 "$work/other.db" "create table TABLES (TABLENAME VARCHAR(255), pCLASS VARCHAR(50), IMAGEINDEX VARCHAR(50), LANGINDEX VARCHAR(50), TOTALPAGES VARCHAR(50), id INTEGER PRIMARY KEY AUTOINCREMENT); insert into TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) values ('from other.db', '202401010000', '1', '1', '1')"
mv "$work/other.db" "$work/Link.dll"
wait_title "from other.db"
rm "$work/Link.dll"
wait_title "任务文件 Link.dll 已不存在（已被删除或移走），无法读写。"
check "no box of its own" "$(boxes)" "0"
[ -e "$work/Link.dll" ] && fail "a removed Link.dll was made anew"

# ---- closing the window ends the program: a window manager closes it as a user does, with Alt+F4 ----
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
pids+=("$wm_pid")
for _ in $(seq 100); do # the window manager has taken the window over and made it the active one
    xdotool windowactivate "$win" 2>/dev/null || true
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$win" ] && break
    sleep 0.05
done
xdotool key --clearmodifiers alt+F4
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the program still runs after its window was closed"
status=0
wait "$app_pid" || status=$?
app_pid=""
check "closing the window ended the program with status 0" "$status" "0"
kill "$wm_pid"; wait "$wm_pid" 2>/dev/null || true

# ---- a first start that cannot create its file says so and ends, with a failure status and no window ----
mkdir -p "$work/fatal/Link.dll" && cd "$work/fatal"
win=""  # the window system hands the ids of the ended program's windows out again
"$program" >"$work/fatal.log" 2>&1 &
app_pid=$!
fatal=$(box "严重错误")
[ -n "$fatal" ] || fail "no message when the file cannot be created: $(cat "$work/fatal.log")"
answer "$fatal" Return
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the program goes on after it could not create its file"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -ne 0 ] || fail "a failed first start ended with status 0"
echo "ok: a failed first start ended with status $status"

# ---- a file that is no database: the start says so once; the check while idle shows no box of its own ----
mkdir "$work/garbage" && cd "$work/garbage"
echo hello >Link.dll
"$program" >"$work/garbage.log" 2>&1 &
app_pid=$!
first=$(box "Tiskel任务清单")
[ -n "$first" ] || fail "no message for a file that is no database: $(cat "$work/garbage.log")"
answer "$first" Return
win=$(xdotool search --sync --onlyvisible --limit 1 --pid "$app_pid" 2>/dev/null | head -n1) || true
[ -n "$win" ] || fail "no main window after the message"
wait_title "*not a database*"
check "after OK, no further box" "$(boxes)" "0"
check "the file is left as it was" "$(cat Link.dll)" "hello"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# ---- any argument keeps the window hidden ----
mkdir "$work/hidden" && cd "$work/hidden"
"$program" --hidden >"$work/hidden.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do [ -s Link.dll ] && break; sleep 0.05; done
sleep 0.5
check "hidden start created its file" "$(sqlite3 Link.dll 'select count(*) from TABLES')" "1"
check "hidden start shows no window" "$(xdotool search --onlyvisible --name '^新任务$' 2>/dev/null | wc -l)" "0"
kill -0 "$app_pid" || fail "the hidden program ended"

echo "e2e: all checks passed"
