#!/usr/bin/env bash
# Runs the program's benchmarks and prints each figure beside its floor, measured in the same run, with their ratio
# and target: first the in-process benchmarks (tiskel_bench), then the whole-process start-up. A private PostgreSQL
# server (tests/pg_cluster.sh, reached over its Unix socket) is there for the benchmarks that need a server
# (TISKEL_BENCH_SERVER; `tiskel_bench --seed-server` seeds a list on it): the sync's benchmarks make their lists on
# it, and the one of a command on a frozen server stops it with SIGSTOP for a while (and lets it go on after).
#
#   tools/run-bench.sh <builddir> [benchmark options...]
#
# The build must be configured with -DTISKEL_BENCH=ON (a Release build: `make bench` does both). Options after
# the build directory go to tiskel_bench, for example --benchmark_filter=ListAllToDo. Exits 1 when a figure
# misses its target.
set -euo pipefail

build=${1:?usage: tools/run-bench.sh <builddir> [benchmark options...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/tiskel_bench" ]; then
    echo "run-bench: $build/tiskel_bench is missing; configure with -DTISKEL_BENCH=ON and build" >&2
    exit 2
fi

figures=$(mktemp)
server=$(mktemp -d /tmp/tiskel-bench-pg-XXXXXX)
trap '"$here/../tests/pg_cluster.sh" stop "$server" >/dev/null 2>&1 || true; rm -rf "$figures" "$server"' EXIT
"$here/../tests/pg_cluster.sh" start "$server" >/dev/null
export TISKEL_BENCH_SERVER="host=$server user=postgres"

echo "== In-process benchmarks: each command beside a raw SQLite read of the same rows"
TISKEL_BENCH_FIGURES=$figures "$build/tiskel_bench" "$@"
in_process_ok=$(awk '$1 == "all_ok" { print $2 }' "$figures")

echo
echo "== Whole-process start-up"
startup_ok=1
"$here/bench-startup.sh" "$build" || startup_ok=0

if [ "$in_process_ok" != 1 ] || [ "$startup_ok" != 1 ]; then
    echo
    echo "run-bench: some figures miss their targets (marked OVER above)" >&2
    exit 1
fi
