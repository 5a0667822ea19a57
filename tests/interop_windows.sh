#!/usr/bin/env bash
# One "Link.dll" for both builds: a file the Linux build creates and fills is read and extended by the Windows
# build under Wine, and the Linux build then reads what the Windows build wrote. Both run the program's own
# window and commands (the test driver, tests/driver_main.cpp); the Linux sqlite3 checks the file in between.
#
#   interop_windows.sh LINUX_DRIVER WINDOWS_DRIVER.exe EMULATOR...
#
# EMULATOR is the command that runs a Windows program here (tools/windows/wine-run.sh PREFIX DLLDIR).
set -euo pipefail

linux_driver=$1
windows_driver=$2
shift 2
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { # check "what" actual expected
    if [ "$2" != "$3" ]; then fail "$1: got '$2', expected '$3'"; fi
    echo "ok: $1"
}
sql() { sqlite3 "$work/Link.dll" "$1"; }
# drive NAME COMMANDS...: runs a driver in the folder with the given stdin commands, prints its output lines
linux() { printf '%s\n' "$@" | QT_QPA_PLATFORM=offscreen "$linux_driver" "$work" linux | tr -d '\r'; }
windows() {
    # The folder as Windows names it (Z:\...), so nothing depends on how Wine resolves a Unix path.
    local folder
    folder=$("${emulator[@]}" winepath.exe -w "$work" | tr -d '\r')
    printf '%s\r\n' "$@" | QT_QPA_PLATFORM=offscreen "${emulator[@]}" "$windows_driver" "$folder" windows | tr -d '\r'
}

# ---- the Linux build creates the file: its first task, then three more ----
out=$(linux "add 1 3" quit)
check "Linux: a new file holds its first task" "$(head -n1 <<<"$out")" "ready 1"
check "Linux: three tasks added" "$(grep -c '^done' <<<"$out")" "3"
check "the file after Linux" "$(sql "select group_concat(id||':'||TABLENAME, '|') from (select * from TABLES order by id)")" \
    "1:新任务|2:linux 1|3:linux 2|4:linux 3"

# ---- the Windows build reads it and adds two ----
out=$(windows "add 1 2" quit)
check "Windows: reads the four tasks Linux wrote" "$(head -n1 <<<"$out")" "ready 4"
check "Windows: two tasks added" "$(grep -c '^done' <<<"$out")" "2"
grep -q '^box:' <<<"$out" && fail "Windows showed a message: $(grep '^box:' <<<"$out")"
check "the file after Windows" "$(sql "select group_concat(id||':'||TABLENAME, '|') from (select * from TABLES order by id)")" \
    "1:新任务|2:linux 1|3:linux 2|4:linux 3|5:windows 1|6:windows 2"
check "the file is sound after Windows" "$(sql "pragma integrity_check")" "ok"

# ---- and Linux reads what Windows wrote ----
out=$(linux "add 4 1" quit)
check "Linux: reads the six tasks" "$(head -n1 <<<"$out")" "ready 6"
check "the file after both" "$(sql "select count(*)||'|'||max(id) from TABLES")" "7|7"

# ---- a file the Windows build creates is one the Linux build opens ----
rm -f "$work/Link.dll"
out=$(windows quit)
check "Windows: a new file holds its first task" "$(head -n1 <<<"$out")" "ready 1"
check "the first task the Windows build wrote" "$(sql "select TABLENAME||'|'||length(TABLENAME) from TABLES")" "新任务|3"
out=$(linux quit)
check "Linux: reads the file Windows created" "$(head -n1 <<<"$out")" "ready 1"

echo "interop: all checks passed"
