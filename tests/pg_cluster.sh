#!/usr/bin/env bash
# A private PostgreSQL server for the tests: its own cluster in FOLDER, reached only through the Unix socket in that
# folder (no port that another server could hold), trusted for local connections, stopped and removed at the end.
#   pg_cluster.sh start FOLDER [PORT]   makes and starts the cluster; prints its connection settings. With PORT it
#                                       also listens on 127.0.0.1:PORT, for a client without Unix sockets (the
#                                       Windows build under Wine), and fails when that port is taken.
#   pg_cluster.sh stop FOLDER    stops it and removes FOLDER
# As root the server runs as the unprivileged user postgres (PostgreSQL refuses to run as root).
# Tests connect with the settings in FOLDER/address: "host=FOLDER user=postgres dbname=postgres".
set -euo pipefail
command=${1:?start or stop}
folder=${2:?folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$bin/pg_ctl" ] || { echo "pg_cluster: PostgreSQL's server programs are not installed" >&2; exit 1; }

as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $command in
start)
    if [ -f "$folder/data/postmaster.pid" ]; then
        as_server "$bin/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$folder"
    mkdir -p "$folder"
    chmod 755 "$folder"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$folder"
    as_server "$bin/initdb" -D "$folder/data" -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8 \
        >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
    port=${3:-}
    listen="-c listen_addresses=''"
    [ -z "$port" ] || listen="-c listen_addresses='127.0.0.1' -p $port"
    as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "$listen -c unix_socket_directories='$folder' -c fsync=off -c max_connections=60" \
        start >/dev/null || { cat "$folder/server.log" >&2; exit 1; }
    echo "host=$folder${port:+ port=$port} user=postgres dbname=postgres" >"$folder/address"
    cat "$folder/address"
    ;;
stop)
    if [ -f "$folder/data/postmaster.pid" ]; then
        as_server "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf "$folder"
    ;;
*)
    echo "pg_cluster: start or stop" >&2
    exit 2
    ;;
esac
