#!/usr/bin/env bash
# One list on a PostgreSQL server for both builds: the Windows build under Wine reaches a private test server on
# 127.0.0.1 (Wine has no Unix sockets) through the libpq and the driver the package carries, and the Linux build
# reaches the same server through its socket. Each runs the program's own window and commands (the test driver,
# tests/driver_main.cpp) in a folder whose "Link.server" names the server; psql checks the table in between.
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

# The server's folder must be reachable by the unprivileged user it runs as, when the test runs as root.
cluster=$(mktemp -d /tmp/tiskel-pg.XXXXXX)
trap '"$here/pg_cluster.sh" stop "$cluster" || true; cleanup' EXIT
port=""
for _ in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 20000))
    if "$here/pg_cluster.sh" start "$cluster" "$candidate" >/dev/null 2>"$work/cluster.log"; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "no test server: $(cat "$work/cluster.log")"
psql_() { psql "$(cat "$cluster/address")" -X -At -c "$1"; }

mkdir -p "$work/linux" "$work/windows"
cp "$cluster/address" "$work/linux/Link.server"
echo "postgresql://postgres@127.0.0.1:$port/postgres?connect_timeout=10" >"$work/windows/Link.server"

linux() { printf '%s\n' "$@" | QT_QPA_PLATFORM=offscreen "$linux_driver" "$work/linux" linux | tr -d '\r'; }
windows() {
    local folder
    folder=$("${emulator[@]}" winepath.exe -w "$work/windows" | tr -d '\r')
    printf '%s\r\n' "$@" | QT_QPA_PLATFORM=offscreen "${emulator[@]}" "$windows_driver" "$folder" windows | tr -d '\r'
}
tasks() { psql_ "select string_agg(id || ':' || tablename, '|' order by id) from tables"; }

# ---- the Windows build starts on the empty database: the table and the first task, then two more ----
out=$(windows "add 1 2" quit)
grep '^box:' <<<"$out" && fail "Windows showed a message"
check "Windows: a new list holds its first task" "$(head -n1 <<<"$out")" "ready 1"
check "Windows: two tasks added" "$(grep -c '^done' <<<"$out")" "2"
check "the server after Windows" "$(tasks)" "1:新任务|2:windows 1|3:windows 2"
check "no file beside it" "$([ -e "$work/windows/Link.dll" ] && echo there || echo none)" "none"

# ---- the Linux build on the same list, and the Windows build reads what it wrote ----
out=$(linux "add 1 1" quit)
check "Linux: reads the three tasks Windows wrote" "$(head -n1 <<<"$out")" "ready 3"
out=$(windows "add 3 1" quit)
check "Windows: reads the four tasks" "$(head -n1 <<<"$out")" "ready 4"
check "the server after both" "$(tasks)" "1:新任务|2:windows 1|3:windows 2|4:linux 1|5:windows 3"

# ---- a server that is gone: the program's own message naming it, and nothing written anywhere ----
"$here/pg_cluster.sh" stop "$cluster"
out=$(windows quit || true)
check "Windows: the server gone is reported" "$(grep -c '^box:.*127\.0\.0\.1' <<<"$out")" "1"
check "still no file beside it" "$([ -e "$work/windows/Link.dll" ] && echo there || echo none)" "none"
echo "server_windows: all checks passed"
