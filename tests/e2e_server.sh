#!/usr/bin/env bash
# One list on a PostgreSQL server of the test's own, used at once by two real windows (under a virtual X server with
# openbox, driven by xdotool) and by psql as a third client: the first start, changes coming in from psql and from
# the other window, a rename of a task deleted meanwhile, the server stopped and started again, and the server frozen
# with SIGSTOP. Prints the figures it measures: how soon a change shows, how soon a window is back after the server.
#
# What a window shows is read as a user would copy it: Home, Ctrl+A and Ctrl+C put the names of all its rows on the
# clipboard, one a line, without asking the server. A message box is known by its window and title (its text is not
# readable from outside the program; tst_Server checks the texts), and by what the program did around it.
set -euo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY QT_QPA_PLATFORM PGSERVICE PGHOST PGPORT PGUSER PGDATABASE PGPASSWORD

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
sql() { psql -X -q -At -v ON_ERROR_STOP=1 "$address" -c "$1"; }
rows_sql="SELECT tablename FROM tables ORDER BY id"
rows() { sql "$rows_sql"; }
# change STATEMENT: psql makes the change and reads the rows after it, into `after`; t0 is when it has returned.
change() {
    after=$(psql -X -q -At -v ON_ERROR_STOP=1 "$address" -c "$1" -c "$rows_sql")
    t0=$(now_ms)
}

# The server stopped and started again as it was made (its settings are in its own configuration now).
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
as_server() { (cd / && if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi); }
server_stop() { as_server "$pg_bin/pg_ctl" -D "$cluster/data" -m fast -w stop >/dev/null; }
server_start() { as_server "$pg_bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 start >/dev/null; }

now_ms() { date +%s%3N; }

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

# A message box of the program, titled as the program: the id of its window, or nothing after 20 s.
box() {
    local found
    for _ in $(seq 400); do
        found=$(xdotool search --onlyvisible --name '^Tiskel任务清单$' 2>/dev/null | grep -v -x -e "$win1" -e "$win2" \
            | head -n1) || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.05
    done
}
# answer BOX: Enter on the box, which closes it.
answer() {
    use "$1"
    xdotool key Return
    for _ in $(seq 200); do
        xdotool search --onlyvisible --name '^Tiskel任务清单$' 2>/dev/null | grep -q -x "$1" || return 0
        sleep 0.05
    done
    fail "the message box stayed open"
}

# ---- (a) two windows on an empty database at once: the first task is made once ----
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
start_window "$work/one"
pid1=$started
start_window "$work/two"
pid2=$started
win1=$(window_of "$pid1")
win2=$(window_of "$pid2")
# Side by side, each wholly on the screen.
xdotool windowmove "$win1" 40 80 windowmove "$win2" 520 80
check "two windows started together made the first task once" "$(sql "SELECT count(*) || ' ' || min(tablename) FROM tables")" "1 新任务"
check "window 1 shows the first task" "$(shown "$win1")" "新任务"
check "window 2 shows the first task" "$(shown "$win2")" "新任务"

# seen LIMIT_MS WHAT EXPECTED WINDOW...: every window comes to list EXPECTED; a read that began more than LIMIT_MS
# after t0 and still shows something else fails. Prints for each window when the first read that showed it ended,
# after the end of the last read that did not (the change came in between).
t0=0
seen() {
    local limit=$1 what=$2 expected=$3
    shift 3
    local pending=("$@") figures="" window begin got
    declare -A before
    for window in "$@"; do before[$window]=0; done
    while ((${#pending[@]})); do
        local waiting=()
        for window in "${pending[@]}"; do
            begin=$(($(now_ms) - t0))
            got=$(shown "$window")
            if [ "$got" = "$expected" ]; then
                figures+=" window $([ "$window" = "$win1" ] && echo 1 || echo 2): $((before[$window]))-$(($(now_ms) - t0)) ms;"
                last_seen_ms=$(($(now_ms) - t0))
            elif ((begin > limit)); then
                fail "$what: window $window shows '$got' ${begin} ms after the change, expected '$expected'"
            else
                before[$window]=$(($(now_ms) - t0))
                waiting+=("$window")
            fi
        done
        pending=("${waiting[@]}")
    done
    echo "ok: $what, shown within$figures"
}

# Each window's list holds the focus from here on.
for window in "$win1" "$win2"; do
    clip_set "(focus)"
    keys "$window" ctrl+c
    for _ in $(seq 100); do [ "$(clip)" != "(focus)" ] && break; sleep 0.02; done
done

# ---- (b) psql's insert, rename and delete show in both windows within a second ----
change "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES ('from psql', '202401010000', '1', '1', '1'), ('买牛奶', '202401010001', '1', '1', '1')"
seen 1000 "psql's insert" "$after" "$win1" "$win2"
change "UPDATE tables SET tablename = 'renamed by psql' WHERE tablename = 'from psql'"
seen 1000 "psql's rename" "$after" "$win1" "$win2"
change "DELETE FROM tables WHERE tablename = '买牛奶'"
seen 1000 "psql's delete" "$after" "$win1" "$win2"

# ---- (c) a task added in window 1 (Ctrl+N takes the clipboard's text) shows in window 2 within a second ----
clip_set "added in window 1"
keys "$win1" ctrl+n
for _ in $(seq 250); do
    after=$(rows)
    t0=$(now_ms)
    grep -q -x "added in window 1" <<<"$after" && break
    sleep 0.02
done
check "Ctrl+N in window 1 stored the task once" "$(grep -c -x "added in window 1" <<<"$after")" "1"
seen 1000 "window 1's new task in window 2" "$after" "$win2"
keys "$win1" Return  # closes the editor that Ctrl+N opened, storing nothing more
check "window 1 lists its new task" "$(shown "$win1")" "$(rows)"

# ---- (d) a rename of a task that psql deletes while the editor is open: the editor closes, the name typed goes to
# the clipboard, and a message box tells so ----
keys "$win1" Home Down F2  # the editor on the second task, its name selected
xdotool type --delay 30 "typed for a gone task"
sql "DELETE FROM tables WHERE tablename = 'renamed by psql'"
expected=$(rows)
gone=$(box)
[ -n "$gone" ] || fail "no message after psql deleted the task being renamed"
echo "ok: a task deleted elsewhere while it was being renamed gets a message box"
check "the name typed for the gone task is on the clipboard" "$(clip)" "typed for a gone task"
answer "$gone"
check "the rename stored nothing" "$(rows)" "$expected"
check "window 1 no longer lists the deleted task" "$(shown "$win1")" "$expected"

# ---- (e) the server stopped while the windows are open, a command meanwhile, the server started again ----
before=$(shown "$win1")
server_stop
clip_set "added while the server was down"
keys "$win1" ctrl+n
down=$(box)
[ -n "$down" ] || fail "no message for a command while the server is down"
echo "ok: a command while the server is down shows a message box"
answer "$down"
check "the command while the server was down changed nothing on screen" "$(shown "$win1")" "$before"
check "nor did window 2 lose a row" "$(shown "$win2")" "$before"
server_start
started=$(now_ms)
change "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES ('added after the restart', '202401020000', '1', '1', '1')"
seen 30000 "the windows back after the restart, with psql's new row" "$after" "$win1" "$win2"
reconnect_ms=$((t0 + last_seen_ms - started))
check "the command while the server was down stored nothing" \
    "$(sql "SELECT count(*) FROM tables WHERE tablename = 'added while the server was down'")" "0"
check "no task doubled" "$(sql "SELECT count(*) = count(DISTINCT tablename) FROM tables")" "t"

# ---- the server frozen (SIGSTOP on the postmaster and each of its processes) under a command ----
postmaster=$(head -n1 "$cluster/data/postmaster.pid")
mapfile -t frozen < <(echo "$postmaster"; pgrep -P "$postmaster")
kill -STOP "${frozen[@]}"
clip_set "added while the server was frozen"
start=$(now_ms)
keys "$win1" ctrl+n
stuck=$(box)
frozen_ms=$(($(now_ms) - start))
[ -n "$stuck" ] || fail "no message for a command on a frozen server"
((frozen_ms <= 8000)) || fail "the window waited ${frozen_ms} ms on the frozen server"
echo "ok: a command on a frozen server gave up after ${frozen_ms} ms with a message box"
start=$(now_ms)
answer "$stuck"
answered_ms=$(($(now_ms) - start))
echo "ok: the box was closed ${answered_ms} ms after Enter, the server still frozen"
kill -CONT "${frozen[@]}"
frozen=()
thawed=$(now_ms)
change "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES ('added after the thaw', '202401030000', '1', '1', '1')"
seen 30000 "the windows back after the thaw, with psql's new row" "$after" "$win1" "$win2"
thaw_ms=$((t0 + last_seen_ms - thawed))
check "the command on the frozen server stored its task at most once" \
    "$(sql "SELECT count(*) <= 1 FROM tables WHERE tablename = 'added while the server was frozen'")" "t"
check "no task doubled after the thaw" "$(sql "SELECT count(*) = count(DISTINCT tablename) FROM tables")" "t"

kill -0 "$pid1" && kill -0 "$pid2" || fail "a program ended"
echo "figures: back after the restart within ${reconnect_ms} ms; a command on a frozen server ended after ${frozen_ms} ms, its box closed ${answered_ms} ms after Enter; back after the thaw within ${thaw_ms} ms"
echo "e2e on a server: all checks passed"
