#!/usr/bin/env bash
# A private PostgreSQL server for the tests: its own cluster in FOLDER, reached only through the Unix socket in that
# folder (no port that another server could hold), trusted for local connections, stopped and removed at the end.
#   pg_cluster.sh start FOLDER [PORT] [--ssl] [--hba FILE] [--listen ADDRESS]
#                                makes and starts the cluster; prints its connection settings. With PORT it also
#                                listens on 127.0.0.1:PORT, for a client without Unix sockets (the Windows build
#                                under Wine) or one that speaks TLS, and fails when that port is taken.
#                                --ssl: TLS on, with a certificate authority and a server certificate made now with
#                                openssl: FOLDER/root.crt is the authority a client verifies with, the server's
#                                certificate names the host "localhost" alone (so "127.0.0.1" or another name
#                                does not match it under sslmode=verify-full). The server verifies the
#                                certificates of clients with the same authority.
#                                --hba FILE: FILE's lines are the server's pg_hba.conf (who may connect, and how).
#                                --listen ADDRESS: with PORT, it listens on ADDRESS too, an address of this
#                                machine's other than a loopback one (a server reached over the network).
#   pg_cluster.sh resume FOLDER  starts the cluster in FOLDER again after it was stopped (pg_ctl stop), with the
#                                settings it was made with
#   pg_cluster.sh stop FOLDER    stops it and removes FOLDER
# As root the server runs as the unprivileged user postgres (PostgreSQL refuses to run as root).
# Tests connect with the settings in FOLDER/address: "host=FOLDER user=postgres dbname=postgres".
set -euo pipefail
command=${1:?start, resume or stop}
folder=${2:?folder}
shift 2
port=
ssl=
hba=
listen=
while (($#)); do
    case $1 in
    --ssl) ssl=1 ;;
    --hba)
        hba=${2:?--hba FILE}
        shift
        ;;
    --listen)
        listen=,${2:?--listen ADDRESS}
        shift
        ;;
    [0-9]*) port=$1 ;;
    *)
        echo "pg_cluster: unknown option $1" >&2
        exit 2
        ;;
    esac
    shift
done
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$bin/pg_ctl" ] || { echo "pg_cluster: PostgreSQL's server programs are not installed" >&2; exit 1; }

as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The authority and the server's certificate, in FOLDER; the server's key readable by the server alone.
make_certificates() {
    local log=$folder/openssl.log
    {
        openssl req -new -x509 -nodes -days 2 -newkey rsa:2048 -subj "/CN=Tiskel test authority" \
            -keyout "$folder/root.key" -out "$folder/root.crt"
        openssl req -new -nodes -newkey rsa:2048 -subj "/CN=localhost" \
            -keyout "$folder/data/server.key" -out "$folder/server.csr"
        printf 'subjectAltName = DNS:localhost\n' >"$folder/server.ext"
        openssl x509 -req -days 2 -in "$folder/server.csr" -CA "$folder/root.crt" -CAkey "$folder/root.key" \
            -CAcreateserial -extfile "$folder/server.ext" -out "$folder/data/server.crt"
    } >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
    chmod 600 "$folder/data/server.key"
    chmod 644 "$folder/root.crt"
    [ "$(id -u)" -ne 0 ] || chown postgres: "$folder/data/server.key" "$folder/data/server.crt"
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
    if [ -n "$hba" ]; then
        cat "$hba" >"$folder/data/pg_hba.conf"
    fi
    options="-c unix_socket_directories='$folder' -c fsync=off -c max_connections=60"
    if [ -n "$port" ]; then
        options="-c listen_addresses='127.0.0.1$listen' -p $port $options"
    else
        options="-c listen_addresses='' $options"
    fi
    if [ -n "$ssl" ]; then
        [ -n "$port" ] || { echo "pg_cluster: --ssl needs a PORT (TLS is for TCP)" >&2; exit 2; }
        make_certificates
        cp "$folder/root.crt" "$folder/data/root.crt"
        [ "$(id -u)" -ne 0 ] || chown postgres: "$folder/data/root.crt"
        options="$options -c ssl=on -c ssl_ca_file=root.crt"
    fi
    printf '%s\n' "$options" >"$folder/options"
    as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 -o "$options" \
        start >/dev/null || { cat "$folder/server.log" >&2; exit 1; }
    echo "host=$folder${port:+ port=$port} user=postgres dbname=postgres" >"$folder/address"
    cat "$folder/address"
    ;;
resume)
    [ -f "$folder/options" ] || { echo "pg_cluster: no cluster in $folder" >&2; exit 1; }
    as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 -o "$(cat "$folder/options")" \
        start >/dev/null || { cat "$folder/server.log" >&2; exit 1; }
    ;;
stop)
    if [ -f "$folder/data/postmaster.pid" ]; then
        as_server "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf "$folder"
    ;;
*)
    echo "pg_cluster: start, resume or stop" >&2
    exit 2
    ;;
esac
