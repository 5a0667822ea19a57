#!/usr/bin/env bash
# A folder linked to a server, for both builds: with a "Link.server" that names a server on 127.0.0.1 where nothing
# listens (Wine has no Unix sockets), the Windows build under Wine, with the libpq the package carries, and the Linux
# build each work on the folder's "Link.dll" as without a server: the first start makes it, commands land in it, each
# reads what the other wrote, and no message shows. Both run the program's own window and commands (the test driver,
# tests/driver_main.cpp); the Linux sqlite3 reads the file in between.
#
#   server_windows.sh LINUX_DRIVER WINDOWS_DRIVER.exe EMULATOR...
#
# EMULATOR is the command that runs a Windows program here (tools/windows/wine-run.sh PREFIX DLLDIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"

linux_driver=$1
windows_driver=$2
shift 2
emulator=("$@")

folder="$work/linked"
mkdir -p "$folder"
echo "postgresql://postgres@127.0.0.1:1/postgres?connect_timeout=10" >"$folder/Link.server"

linux() { printf '%s\n' "$@" | QT_QPA_PLATFORM=offscreen "$linux_driver" "$folder" linux | tr -d '\r'; }
windows() {
    local windows_folder
    windows_folder=$("${emulator[@]}" winepath.exe -w "$folder" | tr -d '\r')
    printf '%s\r\n' "$@" | QT_QPA_PLATFORM=offscreen "${emulator[@]}" "$windows_driver" "$windows_folder" windows \
        | tr -d '\r'
}
tasks() { sqlite3 "$folder/Link.dll" "select group_concat(id || ':' || TABLENAME, '|') from (select * from TABLES order by id)"; }

# ---- the Windows build starts in the linked folder: Link.dll with the first task, then two more ----
out=$(windows "add 1 2" quit)
grep '^box:' <<<"$out" && fail "Windows showed a message"
check "Windows: a new list holds its first task" "$(head -n1 <<<"$out")" "ready 1"
check "Windows: two tasks added" "$(grep -c '^done' <<<"$out")" "2"
check "Link.dll after Windows" "$(tasks)" "1:新任务|2:windows 1|3:windows 2"

# ---- the Linux build in the same folder, and the Windows build reads what it wrote ----
out=$(linux "add 1 1" quit)
grep '^box:' <<<"$out" && fail "Linux showed a message"
check "Linux: reads the three tasks Windows wrote" "$(head -n1 <<<"$out")" "ready 3"
out=$(windows "add 3 1" quit)
grep '^box:' <<<"$out" && fail "Windows showed a message"
check "Windows: reads the four tasks" "$(head -n1 <<<"$out")" "ready 4"
check "Link.dll after both" "$(tasks)" "1:新任务|2:windows 1|3:windows 2|4:linux 1|5:windows 3"
check "Link.dll is sound" "$(sqlite3 "$folder/Link.dll" "pragma integrity_check")" "ok"
echo "server_windows: all checks passed"
