#!/usr/bin/env bash
# The Windows build under Wine syncing for real with a private server listening on 127.0.0.1 (tests/pg_cluster.sh;
# Wine has no Unix sockets), beside the Linux build on the same server list as another machine and psql as another
# program: `tiskel.exe --sync` sends a list's tasks up byte for byte, brings another machine's and psql's changes
# down, reports a conflict with both names, gives up within 15 s on a frozen server leaving Link.dll as it was, and
# refuses to run beside another sync of the same Link.dll; the program's window under Wine (the test driver,
# tests/driver_main.cpp) shows a change made on the server within seconds, and its own command reaches the server.
#
#   sync_windows.sh LINUX_TISKEL WINDOWS_TISKEL.exe WINDOWS_DRIVER.exe EMULATOR...
#
# EMULATOR is the command that runs a Windows program here (tools/windows/wine-run.sh PREFIX DLLDIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"

linux_tiskel=$1
windows_tiskel=$2
windows_driver=$3
shift 3
emulator=("$@")

# ---- the server: a private cluster on a free port of 127.0.0.1 ----
server=/tmp/tiskel-wpg-$$
frozen=()
stop_server() {
    for pid in "${frozen[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
    "$here/pg_cluster.sh" stop "$server" >/dev/null 2>&1 || true
    cleanup
}
trap stop_server EXIT
port=""
for _ in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 20000))
    if "$here/pg_cluster.sh" start "$server" "$candidate" >/dev/null 2>"$work/pg.err"; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "no private server could be started: $(cat "$work/pg.err")"
psql_on() { psql -X -q -v ON_ERROR_STOP=1 "host=$server port=$port user=postgres dbname=$1" -Atc "$2"; }
psql_on postgres "CREATE DATABASE tiskel"
sql() { psql_on tiskel "$1"; }
freeze() { # SIGSTOP to the server and every process it started
    local postmaster
    postmaster=$(head -n1 "$server/data/postmaster.pid")
    mapfile -t frozen < <(echo "$postmaster"; pgrep -P "$postmaster")
    for pid in "${frozen[@]}"; do kill -STOP "$pid"; done
}
thaw() {
    for pid in "${frozen[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
    frozen=()
}

# ---- two machines: the Windows build in one folder, the Linux build in another, on the same server list ----
win_folder="$work/windows"
linux_folder="$work/linux"
mkdir -p "$win_folder" "$linux_folder"
echo "postgresql://postgres@127.0.0.1:$port/tiskel?connect_timeout=10" >"$win_folder/Link.server"
echo "host=$server port=$port user=postgres dbname=tiskel" >"$linux_folder/Link.server"

# `tiskel.exe --sync` in the Windows folder (or FOLDER): its output without carriage returns, then "rc=N".
win_sync() {
    local rc=0 out folder=${1:-$win_folder}
    out=$(cd "$folder" && "${emulator[@]}" "$windows_tiskel" --sync 2>"$work/win_sync.err") || rc=$?
    tr -d '\r' <<<"$out"
    echo "rc=$rc"
}
linux_sync() {
    local rc=0
    (cd "$linux_folder" && QT_QPA_PLATFORM=offscreen "$linux_tiskel" --sync 2>"$work/linux_sync.err") || rc=$?
    echo "rc=$rc"
}
local_names() { sqlite3 "$1/Link.dll" "select group_concat(TABLENAME, '|') from (select TABLENAME from TABLES order by TABLENAME)"; }
server_names() { sql "select string_agg(tablename, '|' order by tablename collate \"C\") from tables"; }
show_err() { sed 's/^/  stderr: /' "$work/$1" >&2 || true; }

# ---- a list kept so far in the Windows machine's Link.dll goes up byte for byte ----
bom=$'\xef\xbb\xbf'
sqlite3 "$win_folder/Link.dll" <<SQL
CREATE TABLE TABLES (TABLENAME VARCHAR(255) , pCLASS VARCHAR(50) , IMAGEINDEX VARCHAR(50) , LANGINDEX VARCHAR(50) , TOTALPAGES VARCHAR(50) , id INTEGER PRIMARY KEY AUTOINCREMENT );
INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES
  ('买牛奶', '202401020304', '1', '1', '1'),
  ('it''s done', '202401020305', '1', '1', '0'),
  ('${bom}leading mark', '202401020306', '1', NULL, '1');
SQL
out=$(win_sync)
echo "$out"
show_err win_sync.err
check "Windows --sync: exit code" "$(tail -n1 <<<"$out")" "rc=0"
check "Windows --sync: what it sent" "$(grep '^发送到服务器：' <<<"$out")" "发送到服务器：3 个任务"
check "the server holds the Windows list" "$(server_names)" "$(local_names "$win_folder")"
check "byte for byte: the leading mark and the NULL" \
    "$(sql "select encode(convert_to(tablename, 'UTF8'), 'hex') || ':' || coalesce(langindex, 'NULL') || ':' || pclass from tables where pclass = '202401020306'")" \
    "$(sqlite3 "$win_folder/Link.dll" "select hex(TABLENAME) || ':' || coalesce(LANGINDEX, 'NULL') || ':' || pCLASS from TABLES where pCLASS = '202401020306'" | tr 'A-F' 'a-f')"

# ---- another machine (Linux) builds its Link.dll from the server, changes a task; psql adds one ----
out=$(linux_sync)
show_err linux_sync.err
check "Linux --sync builds its Link.dll from the server" "$(tail -n1 <<<"$out") $(local_names "$linux_folder")" \
    "rc=0 $(local_names "$win_folder")"
sqlite3 "$linux_folder/Link.dll" "UPDATE TABLES SET TABLENAME = 'renamed on linux' WHERE TABLENAME = 'it''s done'"
out=$(linux_sync)
show_err linux_sync.err
check "Linux --sync sends its rename" "$(tail -n1 <<<"$out")" "rc=0"
sql "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES ('from psql', '202402020202', '1', '1', '1')"

out=$(win_sync)
echo "$out"
show_err win_sync.err
check "Windows --sync: exit code after the others' changes" "$(tail -n1 <<<"$out")" "rc=0"
check "Windows --sync: what it received" "$(grep '^从服务器收到：' <<<"$out")" "从服务器收到：2 个任务"
check "the Windows Link.dll holds the server's list" "$(local_names "$win_folder")" "$(server_names)"

# ---- a conflict: both machines rename the same task; Linux reaches the server first ----
sqlite3 "$linux_folder/Link.dll" "UPDATE TABLES SET TABLENAME = 'the linux name' WHERE TABLENAME = '买牛奶'"
sqlite3 "$win_folder/Link.dll" "UPDATE TABLES SET TABLENAME = 'the windows name' WHERE TABLENAME = '买牛奶'"
check "Linux --sync sends its name first" "$(linux_sync | tail -n1)" "rc=0"
out=$(win_sync)
echo "$out"
show_err win_sync.err
check "Windows --sync: exit code after a conflict" "$(tail -n1 <<<"$out")" "rc=0"
conflict=$(grep '^冲突：' <<<"$out" || true)
check "the conflict names both names" \
    "$(grep -c 'the linux name' <<<"$conflict") $(grep -c 'the windows name' <<<"$conflict")" "1 1"
check "the first name to reach the server is kept everywhere" \
    "$(sqlite3 "$win_folder/Link.dll" "select count(*) from TABLES where TABLENAME = 'the linux name'") $(server_names)" \
    "1 $(local_names "$win_folder")"

# ---- a frozen server: --sync gives up within 15 s and leaves Link.dll as it was; a second --sync is refused ----
sqlite3 "$win_folder/Link.dll" "UPDATE TABLES SET TOTALPAGES = '0' WHERE TABLENAME = 'from psql'"
before=$(md5sum <"$win_folder/Link.dll")
freeze
started=$SECONDS
win_sync >"$work/frozen.out" &
first=$!
for _ in $(seq 200); do [ -e "$win_folder/Link.dll.sync.lock" ] && break; sleep 0.05; done
second=$(win_sync)
show_err win_sync.err
wait "$first"
took=$((SECONDS - started))
thaw
cat "$work/frozen.out"
check "a second --sync beside the first is refused" "$(tail -n1 <<<"$second")" "rc=3"
check "on a frozen server --sync fails" "$(tail -n1 "$work/frozen.out")" "rc=1"
[ "$took" -le 15 ] || fail "on a frozen server --sync took $took s (at most 15)"
echo "ok: on a frozen server --sync gave up after $took s"
check "Link.dll is untouched by the failed --sync" "$(md5sum <"$win_folder/Link.dll")" "$before"
out=$(win_sync)
show_err win_sync.err
check "the server back: the waiting change goes up" "$(grep -A1 '^发送到服务器：' <<<"$out" | tr '\n' ' ')$(tail -n1 <<<"$out")" \
    "发送到服务器：1 个任务   完成“from psql” rc=0"

# ---- the window under Wine: a change made on the server shows within seconds; its own command goes up ----
coproc window { cd "$win_folder" && QT_QPA_PLATFORM=offscreen "${emulator[@]}" "$windows_driver" \
    "$("${emulator[@]}" winepath.exe -w "$win_folder" | tr -d '\r')" windows 2>"$work/window.err"; }
window_pid=$window_PID
pids+=("$window_pid")
read_window() { local line; IFS= read -r -t 60 line <&"${window[0]}" || fail "the window said nothing"; tr -d '\r' <<<"$line"; }
ready=$(read_window)
# The window's worker may be writing Link.dll just now: the read waits for its lock, as the other scripts' reads do.
check "the window under Wine starts on the synced list" "$ready" \
    "ready $(sqlite3 -cmd ".timeout 5000" "$win_folder/Link.dll" "select count(*) from TABLES")"
sql "UPDATE tables SET tablename = 'changed on the server' WHERE tablename = 'renamed on linux'"
changed=$SECONDS
echo "wait 10 changed on the server" >&"${window[1]}"
check "the window shows the server's change" "$(read_window)" "shown changed on the server"
echo "ok: the change was in the window after at most $((SECONDS - changed)) s"
echo "add 1 1" >&"${window[1]}"
check "the window's own command" "$(read_window)" "done 1"
wait_equal "the window's new task reaches the server" "sql \"select count(*) from tables where tablename = 'windows 1'\"" 1
echo "quit" >&"${window[1]}"
wait "$window_pid" || fail "the window under Wine did not end cleanly: $(cat "$work/window.err")"
grep -q '^box:' "$work/window.err" && fail "the window showed a message: $(cat "$work/window.err")"
# ---- a copy of the Windows folder is a machine of its own (the file's volume and index tell it): a task not sent
# yet when the folder was copied reaches the server once, whichever sends it first ----
sqlite3 "$win_folder/Link.dll" "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES
  ('added before the copy', '202401020399', '1', '1', '1')"
copy_folder="$work/windows-copy"
mkdir -p "$copy_folder"
cp "$win_folder/Link.server" "$win_folder/Link.dll" "$copy_folder/"
out=$(win_sync "$copy_folder")
echo "$out"
show_err win_sync.err
check "the copy's --sync" "$(tail -n1 <<<"$out")" "rc=0"
out=$(win_sync)
show_err win_sync.err
check "the original's --sync after its copy's" "$(tail -n1 <<<"$out")" "rc=0"
check "the task added before the copy is on the server once" \
    "$(sql "select count(*) from tables where tablename = 'added before the copy'")" 1
check "the copy holds the server's list" "$(local_names "$copy_folder")" "$(server_names)"
check "the original holds the server's list" "$(local_names "$win_folder")" "$(server_names)"
machine_of() { sqlite3 "$1/Link.dll" "select value from tiskel_sync_state where key = 'machine'"; }
[ "$(machine_of "$copy_folder")" != "$(machine_of "$win_folder")" ] || fail "the copy kept its original's machine"
echo "ok: the copy is a machine of its own"
echo "sync_windows: all checks passed"
