#!/usr/bin/env bash
# The Windows package checking its server under Wine: `tiskel.exe --sync`, run from inside the unpacked zip, against a
# private server with TLS on 127.0.0.1 (tests/pg_cluster.sh --ssl: its certificate names "localhost" alone, and
# its pg_hba.conf takes TLS connections only). With sslmode=verify-full and the authority in
# %APPDATA%\postgresql\root.crt, where libpq looks on Windows, it syncs; without that root.crt, or to a name the
# certificate does not hold, it is refused in the program's words and Link.dll stays as it was. Reached at this
# machine's own network address (when it has one besides its loopback ones), a Link.server without sslmode is
# checked the same way; one that asks for less keeps working.
#
#   tls_windows.sh PACKAGE.zip EMULATOR...
#
# EMULATOR is the command that runs a Windows program here (tools/windows/wine-run.sh PREFIX DLLDIR). The test runs
# in a Wine prefix of its own beside PREFIX: the root.crt it puts in and takes out is seen by no other test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"

zip=$(realpath "$1")
shift
emulator=("$@")
prefix=${emulator[1]}-tls

(cd "$work" && unzip -q "$zip")
package=$(dirname "$(find "$work" -maxdepth 2 -name tiskel.exe | head -n1)")
# Only the package's own DLLs: the emulator's DLL folder is the package.
run() { "${emulator[0]}" "$prefix" "$package" "$@"; }

# ---- the server: TLS only, on 127.0.0.1 and, when the machine has one, on its network address ----
network=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -E '^[0-9]+(\.[0-9]+){3}$' | grep -v '^127\.' | head -n1 || true)
server=/tmp/tiskel-wtls-$$
trap '"$here/pg_cluster.sh" stop "$server" >/dev/null 2>&1 || true; cleanup' EXIT
{
    echo "local all all trust"
    echo "hostssl all all 127.0.0.1/32 trust"
    [ -z "$network" ] || echo "hostssl all all $network/32 trust"
} >"$work/pg_hba.conf"
listen=()
[ -z "$network" ] || listen=(--listen "$network")
port=""
for _ in 1 2 3 4 5; do
    candidate=$((20000 + RANDOM % 20000))
    if "$here/pg_cluster.sh" start "$server" "$candidate" --ssl --hba "$work/pg_hba.conf" "${listen[@]}" \
        >/dev/null 2>"$work/pg.err"; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "no private server could be started: $(cat "$work/pg.err")"
psql -X -q -v ON_ERROR_STOP=1 "host=$server port=$port user=postgres dbname=postgres" -c "CREATE DATABASE tiskel"
server_count() { # server_count NAME: how many of the server's tasks have that name
    psql -X -q "host=$server port=$port user=postgres dbname=tiskel" -Atc \
        "select count(*) from tables where tablename = '$1'" 2>/dev/null || echo 0
}

# ---- where libpq looks for the authority on Windows: %APPDATA%\postgresql\root.crt ----
appdata=$(run cmd /c echo "%APPDATA%" 2>/dev/null | tr -d '\r')
root_crt=$(run winepath.exe -u "$appdata\\postgresql\\root.crt" 2>/dev/null | tr -d '\r')
if [ -z "$appdata" ] || [ -z "$root_crt" ]; then fail "no %APPDATA% in the Wine prefix"; fi
give_root() { mkdir -p "$(dirname "$root_crt")" && cp "$server/root.crt" "$root_crt"; }
take_root() { rm -f "$root_crt"; }

# sync NAME LINE: `tiskel.exe --sync` in a folder of its own whose Link.dll holds the task NAME and whose Link.server
# is LINE; sets rc, err (its stderr, one line) and folder.
case_number=0
sync() {
    case_number=$((case_number + 1))
    folder=$work/case-$case_number
    mkdir -p "$folder"
    sqlite3 "$folder/Link.dll" "CREATE TABLE TABLES (TABLENAME VARCHAR(255) , pCLASS VARCHAR(50) , IMAGEINDEX VARCHAR(50) , LANGINDEX VARCHAR(50) , TOTALPAGES VARCHAR(50) , id INTEGER PRIMARY KEY AUTOINCREMENT ); INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES ('$1', '202401020304', '1', '1', '1')"
    echo "$2" >"$folder/Link.server"
    before=$(md5sum <"$folder/Link.dll")
    rc=0
    (cd "$folder" && run "$package/tiskel.exe" --sync >"$work/out" 2>"$work/err") || rc=$?
    err=$(tr -d '\r' <"$work/err" | grep '^tiskel: ' | head -n1 || true)
}
synced() { # synced WHAT NAME
    [ "$rc" = 0 ] || fail "$1: --sync failed ($rc): $(tr -d '\r' <"$work/err")"
    check "$1: the task is on the server" "$(server_count "$2")" 1
}
refused() { # refused WHAT WORDS: failed with the program's WORDS first, Link.dll left as it was
    check "$1: --sync fails" "$rc" 1
    case $err in "tiskel: $2"*) echo "ok: $1: told \"$2\"" ;; *) fail "$1: told '$err', expected '$2...'" ;; esac
    check "$1: Link.dll untouched" "$(md5sum <"$folder/Link.dll")" "$before"
}
no_root_words="缺少用来验证服务器证书的根证书（默认为 %APPDATA%\\postgresql\\root.crt"
name_words="服务器的证书与连接地址中的主机名不符"

take_root
sync "no root" "postgresql://postgres@localhost:$port/tiskel?sslmode=verify-full"
refused "verify-full without %APPDATA%\\postgresql\\root.crt" "$no_root_words"
grep -q 'root.crt' <<<"$err" || fail "libpq's own text names no root.crt: $err"

give_root
sync "verified" "postgresql://postgres@localhost:$port/tiskel?sslmode=verify-full"
synced "verify-full with %APPDATA%\\postgresql\\root.crt" "verified"
sync "wrong name" "postgresql://postgres@127.0.0.1:$port/tiskel?sslmode=verify-full"
refused "verify-full to a name the certificate does not hold" "$name_words"

if [ -n "$network" ]; then
    sync "across the network" "host=localhost hostaddr=$network port=$port user=postgres dbname=tiskel"
    synced "across the network without sslmode, verified" "across the network"
    sync "across, wrong name" "host=elsewhere.invalid hostaddr=$network port=$port user=postgres dbname=tiskel"
    refused "across the network without sslmode, to a name the certificate does not hold" "$name_words"
    sync "across, require" "host=elsewhere.invalid hostaddr=$network port=$port user=postgres dbname=tiskel sslmode=require"
    synced "across the network with sslmode=require" "across, require"
    take_root
    sync "across, no root" "host=localhost hostaddr=$network port=$port user=postgres dbname=tiskel"
    refused "across the network without sslmode nor root.crt" "$no_root_words"
else
    echo "skip: no network address besides the loopback ones"
fi
echo "tls_windows: all checks passed"
