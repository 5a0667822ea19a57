#!/usr/bin/env bash
# Whole-process start-up of the real program, from launch to its first painted window, with 100,000 tasks and
# with an empty list, under a virtual X server. The first frame is seen through the X DAMAGE extension: the first
# time the program draws into its mapped window (tiskel_first_paint).
#
#   tools/bench-startup.sh <builddir> [in-process-plain-read-ms]
#
# Each round starts the program on the empty list and on the 100,000 tasks, and times a plain SQLite read of the
# same 100,000 tasks in a freshly started process (tiskel_bench --plain-read): a start-up reads into a fresh
# heap, and so does that read, under the same load of the machine. Prints the medians and the ratio of the
# start-up with tasks to the empty start-up plus 1.5 times the plain read; exits 1 when it is above 1. The
# in-process plain read, when given, is shown beside it for reference.
set -euo pipefail

build=${1:?usage: tools/bench-startup.sh <builddir> [in-process-plain-read-ms]}
warm=${2:-}
runs=${TISKEL_STARTUP_RUNS:-7}
build=$(cd "$build" && pwd)
for program in tiskel tiskel_bench tiskel_first_paint; do
    if [ ! -x "$build/$program" ]; then
        echo "bench-startup: $build/$program is missing; build with -DTISKEL_BENCH=ON" >&2
        exit 2
    fi
done

if [ "${TISKEL_STARTUP_INNER:-}" != 1 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/empty" "$work/full"
    # The same rows as the in-process benchmarks use: typical names of 10 to 30 characters, every third finished.
    "$build/tiskel_bench" --seed "$work/empty" 0
    "$build/tiskel_bench" --seed "$work/full" 100000
    TISKEL_STARTUP_INNER=1 TISKEL_STARTUP_WORK=$work xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$warm"
    exit $?
fi

work=$TISKEL_STARTUP_WORK
export LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=xcb

# One start in `folder`: prints "map_ms=… paint_ms=… rss_kb=…".
start_once() {
    (cd "$work/$1" && "$build/tiskel_first_paint" "$build/tiskel" 2>/dev/null)
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

field() {
    sed -n "s/.*$1=\([0-9.-]*\).*/\1/p"
}

# One plain read of the 100,000 tasks in a fresh process: prints "plain_ms=…".
read_once() {
    printf 'plain_ms=%s\n' "$("$build/tiskel_bench" --plain-read "$work/full" 2>/dev/null)"
}

# A first start of each warms the file cache and the font cache; it is not counted.
start_once empty >/dev/null
start_once full >/dev/null
read_once >/dev/null
: >"$work/empty.txt"
: >"$work/full.txt"
: >"$work/read.txt"
for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then order="full read empty"; else order="empty read full"; fi
    for kind in $order; do
        if [ "$kind" = read ]; then
            read_once >>"$work/read.txt"
        else
            start_once "$kind" >>"$work/$kind.txt"
        fi
    done
done

for kind in empty full; do
    lines=$(grep -c paint_ms "$work/$kind.txt" || true)
    if [ "$lines" -lt "$runs" ]; then
        echo "bench-startup: only $lines of $runs starts with $kind painted a window" >&2
        exit 1
    fi
done

empty_paint=$(field paint_ms <"$work/empty.txt" | median)
full_paint=$(field paint_ms <"$work/full.txt" | median)
empty_map=$(field map_ms <"$work/empty.txt" | median)
full_map=$(field map_ms <"$work/full.txt" | median)
empty_rss=$(field rss_kb <"$work/empty.txt" | median)
full_rss=$(field rss_kb <"$work/full.txt" | median)
plain=$(field plain_ms <"$work/read.txt" | median)

printf 'Start-up to the first painted window, median of %d starts of the real program under Xvfb\n' "$runs"
printf '  %-44s %9.1f ms   (window mapped at %.1f ms, resident %.1f MB)\n' "empty list" "$empty_paint" "$empty_map" \
    "$(awk -v k="$empty_rss" 'BEGIN { print k / 1024 }')"
printf '  %-44s %9.1f ms   (window mapped at %.1f ms, resident %.1f MB)\n' "100,000 tasks" "$full_paint" "$full_map" \
    "$(awk -v k="$full_rss" 'BEGIN { print k / 1024 }')"
awk -v empty="$empty_paint" -v full="$full_paint" -v plain="$plain" -v warm="$warm" 'BEGIN {
    limit = empty + 1.5 * plain
    ratio = full / limit
    printf "  %-44s %9.1f ms\n", "plain read of the 100,000 tasks, fresh process", plain
    printf "  %-44s %9.1f ms\n", "limit: empty + 1.5 x plain read", limit
    printf "  %-44s %9.2f      %s\n", "ratio: 100,000 tasks / limit", ratio, ratio <= 1 ? "ok" : "OVER"
    if (warm != "") {
        printf "  %-44s %9.1f ms   (for reference: limit %.1f ms, ratio %.2f)\n", "plain read in tiskel_bench, warm process",
            warm, empty + 1.5 * warm, full / (empty + 1.5 * warm)
    }
    exit ratio <= 1 ? 0 : 1
}'
