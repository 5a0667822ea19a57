#!/usr/bin/env bash
# Two real windows (under a virtual X server with openbox, driven by xdotool), each in a folder of its own whose
# "Link.server" names a PostgreSQL server of the test's own: each works on its own "Link.dll" whatever the server
# does. A command lands in the file within a second with the server running, stopped, or frozen with SIGSTOP, and no
# box of the sync's shows by itself; a window closes at once on a frozen server. Prints the figures it measures.
#
# What a window shows is read as a user would copy it: Home, Ctrl+A and Ctrl+C put the names of all its rows on the
# clipboard, one a line. What a folder holds is read with sqlite3. A message box is known by its window and title.
set -euo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY QT_QPA_PLATFORM PGSERVICE PGHOST PGPORT PGUSER PGDATABASE PGPASSWORD
# The script's own psql gives up on a server that does not answer instead of hanging the whole test: it connects
# within 10 s and is done within a minute. The windows' environment stays as it is.
psql() { PGCONNECT_TIMEOUT=10 timeout 60 psql "$@"; }

# ---- the server: a private cluster in a short folder of its own (the socket's path has a length limit) ----
cluster=$(mktemp -d /tmp/tiskel-e2e-XXXXXX)
frozen=()
finish() {
    local status=$?
    if ((${#frozen[@]})); then kill -CONT "${frozen[@]}" 2>/dev/null || true; fi
    cleanup
    "$here/pg_cluster.sh" stop "$cluster" >/dev/null 2>&1 || true
    rm -rf "$cluster"
    exit "$status"
}
trap finish EXIT

"$here/pg_cluster.sh" start "$cluster" >/dev/null
database=tiskel_e2e
address="host=$cluster user=postgres dbname=$database"
psql -X -q -v ON_ERROR_STOP=1 "host=$cluster user=postgres dbname=postgres" \
    -c "CREATE DATABASE $database" \
    -c "ALTER SYSTEM SET listen_addresses = ''" \
    -c "ALTER SYSTEM SET unix_socket_directories = '$cluster'" \
    -c "ALTER SYSTEM SET fsync = off" >/dev/null

# The server stopped and started again as it was made (its settings are in its own configuration now).
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
as_server() { (cd / && if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi); }
server_stop() { as_server "$pg_bin/pg_ctl" -D "$cluster/data" -m fast -w stop >/dev/null; }
server_start() { as_server "$pg_bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 start >/dev/null; }

now_ms() { date +%s%3N; }
sql() { psql -X -q -At -v ON_ERROR_STOP=1 "$address" -c "$1"; }

# ---- the display and its window manager ----
start_xvfb
HOME="$work" openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -e "$work/wm-ready" ] && break; sleep 0.05; done
[ -e "$work/wm-ready" ] || fail "openbox did not start: $(cat "$work/openbox.log")"

# The clipboard, through xclip: a text set stays on it until a program takes the clipboard over.
clip() { xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
clip_set() {
    printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1
    for _ in $(seq 200); do [ "$(clip)" = "$1" ] && return 0; sleep 0.02; done
    fail "xclip did not take the clipboard"
}

# use WINDOW: makes it the active window, which takes the keys.
use() {
    for _ in $(seq 200); do
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
        xdotool windowactivate "$1" 2>/dev/null || true
        sleep 0.02
    done
    fail "window $1 did not become active; the active one is '$(xdotool getactivewindow getwindowname 2>/dev/null)'"
}
keys() { # keys WINDOW KEY...
    local window=$1
    shift
    use "$window"
    xdotool key --delay 30 "$@"
}

# shown WINDOW: the names the window lists, one a line. The list must hold the focus and the editor be closed.
serial=0
shown() {
    serial=$((serial + 1))
    local marker="(read $serial $(now_ms))" text
    clip_set "$marker"
    timeout 10 xdotool windowactivate --sync "$1" key --delay 10 Home ctrl+a ctrl+c 2>/dev/null \
        || fail "window $1 did not become active; the active one is '$(xdotool getactivewindow getwindowname 2>/dev/null)'"
    for _ in $(seq 250); do
        text=$(clip)
        [ "$text" != "$marker" ] && { printf '%s\n' "$text"; return 0; }
        sleep 0.02
    done
    fail "window $1 copied nothing"
}

# ---- two windows start, each in a folder linked to the running server: each makes its own Link.dll ----
mkdir "$work/one" "$work/two"
echo "$address" >"$work/one/Link.server"
echo "$address" >"$work/two/Link.server"
start_window() { # start_window FOLDER: the program started there; sets started
    (cd "$1" && exec "$program") >"$1/app.log" 2>&1 &
    started=$!
    pids+=("$started")
}
window_of() { # window_of PID: the program's main window, once it is shown
    local found
    for _ in $(seq 600); do
        found=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1) || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        kill -0 "$1" 2>/dev/null || fail "the program ended: $(cat "$work"/*/app.log)"
        sleep 0.05
    done
    fail "no window of program $1"
}
win1=""
win2=""
start_window "$work/one"
pid1=$started
start_window "$work/two"
pid2=$started
win1=$(window_of "$pid1")
win2=$(window_of "$pid2")
xdotool windowmove "$win1" 40 80 windowmove "$win2" 520 80
# file FOLDER: the names its Link.dll holds, in id order.
file() { sqlite3 -cmd ".timeout 5000" "$1/Link.dll" "SELECT TABLENAME FROM TABLES ORDER BY id"; }
check "window 1's folder has its list with the first task" "$(file "$work/one" | grep -c -x 新任务)" "1"
check "window 2's folder has its list with the first task" "$(file "$work/two" | grep -c -x 新任务)" "1"

# Each window's list holds the focus from here on.
for window in "$win1" "$win2"; do
    clip_set "(focus)"
    keys "$window" ctrl+c
    for _ in $(seq 100); do [ "$(clip)" != "(focus)" ] && break; sleep 0.02; done
done

# added WINDOW FOLDER NAME: Ctrl+N in the window with NAME on the clipboard; prints how long it took the task to be
# in the folder's Link.dll (a second at most, and half a second more for reading the file from here on a loaded
# machine). Enter closes the editor Ctrl+N opened.
# A fourth argument gives another limit in ms; the folder watched may be another machine's.
added() {
    local window=$1 folder=$2 name=$3 limit=${4:-1500} start
    clip_set "$name"
    use "$window"
    start=$(now_ms)
    xdotool key ctrl+n
    while ! file "$folder" | grep -q -x "$name"; do
        (($(now_ms) - start > limit)) && fail "'$name' was not in $folder/Link.dll within $limit ms"
        sleep 0.02
    done
    echo $(($(now_ms) - start))
    keys "$window" Return
}
no_box() { # no_box WHAT: no message box of the program is open
    local found
    found=$(xdotool search --onlyvisible --name '^Tiskel任务清单$' 2>/dev/null | grep -v -x -e "$win1" -e "$win2") || true
    check "$1" "${found:-none}" "none"
}

# ---- with the server running ----
running_ms=$(added "$win1" "$work/one" "added with the server running")
echo "ok: a command with the server running was in Link.dll after ${running_ms} ms"

# ---- the server frozen (SIGSTOP on the postmaster and each of its processes) ----
postmaster=$(head -n1 "$cluster/data/postmaster.pid")
mapfile -t frozen < <(echo "$postmaster"; pgrep -P "$postmaster")
kill -STOP "${frozen[@]}"
frozen_ms=$(added "$win1" "$work/one" "added while the server was frozen")
echo "ok: a command on a frozen server was in Link.dll after ${frozen_ms} ms"
frozen2_ms=$(added "$win2" "$work/two" "added in window 2 while frozen")
echo "ok: window 2's command on a frozen server was in Link.dll after ${frozen2_ms} ms"
check "window 1 lists what its file holds" "$(shown "$win1")" "$(file "$work/one")"
sleep 2  # what is checked is that nothing shows meanwhile
no_box "no box while the server is frozen"

# ---- closing a window never waits on the frozen server ----
use "$win2"
start=$(now_ms)
xdotool key --clearmodifiers alt+F4
while kill -0 "$pid2" 2>/dev/null; do
    (($(now_ms) - start > 5000)) && fail "window 2 still runs 5 s after it was closed on a frozen server"
    sleep 0.05
done
close_ms=$(($(now_ms) - start))
status=0
wait "$pid2" || status=$?
check "window 2 closed on a frozen server with status 0" "$status" "0"
win2=""
check "what window 2 added stays in its file" "$(file "$work/two" | grep -c -x "added in window 2 while frozen")" "1"
kill -CONT "${frozen[@]}"
frozen=()

# ---- the server stopped ----
server_stop
stopped_ms=$(added "$win1" "$work/one" "added while the server was stopped")
echo "ok: a command with the server stopped was in Link.dll after ${stopped_ms} ms"
check "window 1 lists what its file holds" "$(shown "$win1")" "$(file "$work/one")"
no_box "no box while the server is stopped"
server_start

kill -0 "$pid1" || fail "window 1 ended"

# ---- the server back: window 2 starts again, and both machines and the server come to hold one list ----
start_window "$work/two"
pid2=$started
win2=$(window_of "$pid2")
sorted_file() { file "$1" | LC_ALL=C sort; }
server_sorted() { sql "SELECT tablename FROM tables" | LC_ALL=C sort; }
converged() {
    local one two server
    one=$(sorted_file "$work/one") two=$(sorted_file "$work/two") server=$(server_sorted)
    [ "$one" = "$two" ] && [ "$one" = "$server" ] && echo same
}
wait_equal "both machines and the server hold one list after the server came back" converged same 30
for name in "added with the server running" "added while the server was frozen" "added in window 2 while frozen" \
    "added while the server was stopped"; do
    check "'$name' is on the server once" "$(server_sorted | grep -c -x "$name")" "1"
done
# What the sync brought in shows within a second of its landing in the file.
wait_equal "window 2 lists what its file holds" 'shown "$win2"' "$(file "$work/two")" 10
no_box "no box after the server came back"

# How soon a task added on machine 1 is in machine 2's file.
across_ms=$(added "$win1" "$work/two" "sent across" 5000)
echo "ok: a task added on machine 1 was in machine 2's Link.dll after ${across_ms} ms"
echo "figures: a command in Link.dll after ${running_ms} ms with the server running, ${frozen_ms} ms frozen, ${stopped_ms} ms stopped; a window closed ${close_ms} ms after Alt+F4 on a frozen server; machine 1 to machine 2 in ${across_ms} ms"
echo "e2e on a server: all checks passed"
