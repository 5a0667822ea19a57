#!/usr/bin/env bash
# The command line of the real program: --help and --version answer on standard output and end at once, without a
# display and without touching a file; any other argument starts the program with its window hidden. With the
# tests' server (TISKEL_TEST_SERVER), --sync on a folder linked to a list of its own there: what it prints, and
# its exit status when the server's list went apart from Link.dll behind the sync's back.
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

if [ -z "${TISKEL_TEST_SERVER:-}" ]; then
    echo "command line: all checks passed (--sync with a server left out: no TISKEL_TEST_SERVER)"
    exit 0
fi
# --sync with a server: a list of its own on the tests' server, dropped at the end.
db=cli_$$
psql -X -q -v ON_ERROR_STOP=1 "$TISKEL_TEST_SERVER" -c "CREATE DATABASE $db"
drop_list() { psql -X -q "$TISKEL_TEST_SERVER" -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true; }
trap 'drop_list; cleanup' EXIT
address=${TISKEL_TEST_SERVER/dbname=postgres/dbname=$db}
sql() { psql -X -q -At -v ON_ERROR_STOP=1 "$address" -c "$1"; }
mkdir "$work/linked"
echo "$address" >"$work/linked/Link.server"
sqlite3 "$work/linked/Link.dll" "CREATE TABLE TABLES (TABLENAME VARCHAR(255), pCLASS VARCHAR(50), IMAGEINDEX VARCHAR(50),
    LANGINDEX VARCHAR(50), TOTALPAGES VARCHAR(50), id INTEGER PRIMARY KEY AUTOINCREMENT);
    INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES ('a', '202401020304', '1', '1', '1')"
sync_linked() { # sets out, err, status
    status=0
    (cd "$work/linked" && exec "$program" --sync >"$work/out" 2>"$work/err") || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
has() { # has WHAT TEXT PART: TEXT holds PART
    case $2 in *"$3"*) echo "ok: $1" ;; *) fail "$1: '$3' not in '$2'" ;; esac
}

sync_linked
check "--sync: exit status" "$status" "0"
check "--sync: each task sent, in Chinese" "$out" "发送到服务器：1 个任务
  新增“a”
从服务器收到：没有修改
Link.dll 与服务器上的清单相同：1 个任务。"
check "--sync: nothing on standard error" "$err" ""

sql "INSERT INTO tables (tablename, pclass, imageindex, langindex, totalpages) VALUES ('from psql', '202401020305', '1', '1', '0')"
sync_linked
check "--sync of psql's task: exit status" "$status" "0"
has "--sync: each task received" "$out" "从服务器收到：1 个任务
  新增“from psql”"

# A change the server made without its revision: the lists differ, and --sync says so and which tasks.
sql "ALTER TABLE tables DISABLE TRIGGER tiskel_rev_row; UPDATE tables SET tablename = 'behind its back' WHERE tablename = 'a';
    ALTER TABLE tables ENABLE TRIGGER tiskel_rev_row"
sync_linked
check "--sync while the lists differ: exit status" "$status" "4"
has "--sync: the counts of both sides" "$err" "tiskel: 同步之后 Link.dll 与服务器上的清单仍不相同：Link.dll 有 2 个任务，服务器上有 2 个任务。"
has "--sync: the task only Link.dll holds" "$err" "tiskel: 只在 Link.dll 中（1 个）：
tiskel:   “a”，创建时间 “202401020304”，图标 “1”，语言 “1”，未完成"
has "--sync: the task only the server holds" "$err" "tiskel: 只在服务器上（1 个）：
tiskel:   “behind its back”"
sql "ALTER TABLE tables DISABLE TRIGGER tiskel_rev_row; UPDATE tables SET tablename = 'a' WHERE tablename = 'behind its back';
    ALTER TABLE tables ENABLE TRIGGER tiskel_rev_row"

# Names the server refuses: a NUL, and 300 characters. Each refusal is told once, the NUL as an escape that cuts
# nothing after it, the long name by its first 35 characters, as the list's rows name it.
long=$(printf 'x%.0s' $(seq 300))
sqlite3 "$work/linked/Link.dll" "INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES)
    VALUES (CAST(X'6E756C0068657265' AS TEXT), '202401020306', '1', '1', '1'), ('$long', '202401020307', '1', '1', '1')"
sync_linked
check "--sync with refused names: exit status" "$status" "1"
check "--sync: the NUL's refusal, once" "$(grep -c 'nul\\u0000here' "$work/err")" "1"
short="$(printf 'x%.0s' $(seq 35))..."
check "--sync: the long name's refusal, once and short" "$(grep -c "“$short”" "$work/err")" "1"
check "--sync: the last line after them" "$(tail -n1 "$work/err")" "tiskel: 2 项修改没有同步。"
check "--sync: no NUL printed" "$(tr -d -c '\000' <"$work/err" | wc -c)" "0"

echo "command line: all checks passed"
