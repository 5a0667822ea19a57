#!/usr/bin/env bash
# The Windows package's PostgreSQL driver under Wine: a test program run from inside the unpacked zip finds the QPSQL
# plugin among the package's drivers, loads it with the libpq beside it, and gets libpq's own answer from a port
# where no server listens.
#
#   psql_windows.sh PACKAGE.zip tiskel_sqldrivers.exe EMULATOR...
#
# EMULATOR is the command that runs a Windows program here (tools/windows/wine-run.sh PREFIX DLLDIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"

zip=$(realpath "$1")
program=$(realpath "$2")
shift 2
emulator=("$@")

(cd "$work" && unzip -q "$zip")
folder=$(dirname "$(find "$work" -maxdepth 2 -name tiskel.exe | head -n1)")
cp "$program" "$folder/"
# Only the package's own DLLs and plugins: the emulator's DLL folder is the package.
run() { "${emulator[0]}" "${emulator[1]}" "$folder" "$folder/$(basename "$program")" | tr -d "\r"; }

out=$(run || true)
echo "$out"
check "the package lists the PostgreSQL driver" "$(grep -c '^drivers: .*QPSQL' <<<"$out")" "1"
check "and the SQLite one" "$(grep -c '^drivers: .*QSQLITE' <<<"$out")" "1"
check "the driver loads with its libpq" "$(grep '^QPSQL:' <<<"$out")" "QPSQL: loaded"
check "libpq's answer from a port where nothing listens" \
    "$(grep -c '^open: no .*127\.0\.0\.1.*port 1 failed' <<<"$out")" "1"
echo "psql_windows: all checks passed"
