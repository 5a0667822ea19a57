#!/usr/bin/env bash
# Whole-process start-up, from launch to the first painted window, under a virtual X server, each figure beside its
# floor measured in the same rounds. The first frame is seen through the X DAMAGE extension: the first time a program
# draws into its mapped window (tiskel_first_paint).
#
#   tools/bench-startup.sh <builddir>
#
# Each round starts, in turns: a bare Qt window of the program's size (tiskel_bare_window), the same window reading
# the empty list's file through Qt's SQL module, the program on an empty list, on 100,000 tasks and on 1,000,000
# tasks, the program on the same 100,000 tasks in a folder whose "Link.server" names a server where nothing listens,
# and times a raw read of the 1,000,000 tasks in a fresh process (tiskel_bench --raw-read). Prints the medians, each
# with its floor, ratio and target:
#   empty list        <= 1.2 x the bare window
#   100,000 tasks     <= 1.2 x the empty list (the window shows its last page first and reads the rest while idle)
#   1,000,000 tasks   <= 1.5 x the empty list, and <= 1.5 x the raw read of its rows (SQLite's own interface, every
#                     value fetched as stored, nothing kept)
#   100,000 tasks linked to a server that is gone   <= 1.2 x the same without a server
# Then the memory the list takes: the program started on the empty list and on 1,000,000 tasks of 45-character names,
# its resident set taken once it has read the list and gone idle (no processor time for a second):
#   bytes per task resident beyond the empty window   <= 100
# and the same once another program changed 1,000 of the tasks (the window reads the list again whole), with the
# most the process held meanwhile; and exits 1 when one misses.
set -euo pipefail

build=${1:?usage: tools/bench-startup.sh <builddir>}
runs=${TISKEL_STARTUP_RUNS:-7}
build=$(cd "$build" && pwd)
for program in tiskel tiskel_bench tiskel_first_paint tiskel_bare_window; do
    if [ ! -x "$build/$program" ]; then
        echo "bench-startup: $build/$program is missing; build with -DTISKEL_BENCH=ON" >&2
        exit 2
    fi
done

if [ "${TISKEL_STARTUP_INNER:-}" != 1 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/empty" "$work/full" "$work/million" "$work/names45"
    # The same rows as the in-process benchmarks use: typical names of 10 to 30 characters, every third finished.
    "$build/tiskel_bench" --seed "$work/empty" 0
    "$build/tiskel_bench" --seed "$work/full" 100000
    "$build/tiskel_bench" --seed "$work/million" 1000000
    # The same count with every name 45 characters long, for the memory each task takes.
    "$build/tiskel_bench" --seed "$work/names45" 1000000 45
    mkdir "$work/linked"
    cp "$work/full/Link.dll" "$work/linked/"
    echo 'postgresql://tiskel@127.0.0.1:1/tiskel?connect_timeout=2' >"$work/linked/Link.server"
    # The virtual X server keeps running between two programs: one that resets when its last client goes refuses a
    # program started just then.
    TISKEL_STARTUP_INNER=1 TISKEL_STARTUP_WORK=$work xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$build"
    exit $?
fi

work=$TISKEL_STARTUP_WORK
export LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=xcb

# One start of one kind: prints "map_ms=… paint_ms=… rss_kb=…", or for the raw read "paint_ms=…".
start_once() {
    case $1 in
    bare) (cd "$work/empty" && "$build/tiskel_first_paint" "$build/tiskel_bare_window" 2>/dev/null) ;;
    bare_read) (cd "$work/empty" && "$build/tiskel_first_paint" "$build/tiskel_bare_window" Link.dll 2>/dev/null) ;;
    raw_read) printf 'paint_ms=%s\n' "$("$build/tiskel_bench" --raw-read "$work/million" 2>/dev/null)" ;;
    *) (cd "$work/$1" && "$build/tiskel_first_paint" "$build/tiskel" 2>/dev/null) ;;
    esac
}

# The program started in a folder, its resident set in kB once it has gone idle: a second without processor time.
# A window that has read its list and painted it uses none until something happens. With a statement, that is then
# run on the file by sqlite3 (another program) and the resident set taken again once the window is idle once more,
# with the most the process ever held: "rss_kb=… changed_kb=… peak_kb=…".
resident_when_idle() {
    (cd "$work/$1" && exec "$build/tiskel") >/dev/null 2>&1 &
    local pid=$! resident changed=-1 peak=-1
    resident=$(idle_resident "$pid")
    if [ -n "${2:-}" ] && [ "$resident" != -1 ]; then
        sqlite3 "$work/$1/Link.dll" "$2"
        changed=$(idle_resident "$pid")
        peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo -1)
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "rss_kb=$resident changed_kb=$changed peak_kb=$peak"
}

# Waits for process $1 to use no processor time for a second; prints its resident set in kB then (-1 if it ended).
idle_resident() {
    local ticks last=-1 still=0 step
    for ((step = 0; step < 1200; step++)); do
        sleep 0.1
        ticks=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || break
        if [ "$ticks" = "$last" ]; then still=$((still + 1)); else still=0; fi
        last=$ticks
        if ((still >= 10)); then
            awk -v page="$(getconf PAGESIZE)" '{ print $2 * page / 1024 }' "/proc/$1/statm"
            return
        fi
    done
    echo -1
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

field() {
    sed -n "s/.*$1=\([0-9.-]*\).*/\1/p"
}

kinds=(bare bare_read empty full million raw_read linked)
# A first start of each warms the file cache and the font cache; it is not counted.
for kind in "${kinds[@]}"; do
    start_once "$kind" >/dev/null
    : >"$work/$kind.txt"
done
for ((i = 0; i < runs; i++)); do
    # Forwards, then backwards: whatever the machine does meanwhile falls on every kind alike.
    order=("${kinds[@]}")
    if ((i % 2)); then
        order=()
        for ((k = ${#kinds[@]} - 1; k >= 0; k--)); do order+=("${kinds[k]}"); done
    fi
    for kind in "${order[@]}"; do
        start_once "$kind" >>"$work/$kind.txt"
    done
done

for kind in "${kinds[@]}"; do
    lines=$(grep -c paint_ms "$work/$kind.txt" || true)
    if [ "$lines" -lt "$runs" ]; then
        echo "bench-startup: only $lines of $runs starts of $kind painted a window" >&2
        exit 1
    fi
done

declare -A paint rss
for kind in "${kinds[@]}"; do
    paint[$kind]=$(field paint_ms <"$work/$kind.txt" | median)
    rss[$kind]=$(field rss_kb <"$work/$kind.txt" | median)
done

# The memory of a list that is read: a few starts of each, in turns.
start_once empty >/dev/null
for kind in idle_empty idle_names45; do : >"$work/$kind.txt"; done
for ((i = 0; i < 3; i++)); do
    resident_when_idle empty >>"$work/idle_empty.txt"
    # 1,000 tasks changed by another program: more than the window takes in one by one, so it reads the list again.
    resident_when_idle names45 "UPDATE TABLES SET TOTALPAGES = TOTALPAGES WHERE id % 1000 = $i" \
        >>"$work/idle_names45.txt"
done
idle_empty=$(field rss_kb <"$work/idle_empty.txt" | median)
idle_names45=$(field rss_kb <"$work/idle_names45.txt" | median)
changed_names45=$(field changed_kb <"$work/idle_names45.txt" | median)
peak_names45=$(field peak_kb <"$work/idle_names45.txt" | median)

printf 'Start-up to the first painted window, median of %d starts under Xvfb\n' "$runs"
printf '%-56s %14s %14s %7s  %-9s\n' "Figure" "time" "floor" "ratio" "target"
awk -v bare="${paint[bare]}" -v bare_read="${paint[bare_read]}" -v empty="${paint[empty]}" -v full="${paint[full]}" \
    -v million="${paint[million]}" -v raw="${paint[raw_read]}" -v rss_empty="${rss[empty]}" -v rss_full="${rss[full]}" \
    -v rss_million="${rss[million]}" -v linked="${paint[linked]}" -v idle_empty="$idle_empty" \
    -v idle_names45="$idle_names45" -v changed_names45="$changed_names45" -v peak_names45="$peak_names45" 'BEGIN {
    ok = 1
    line("bare Qt window, 360 x 460, three rows, a toolbar", bare, "", 0)
    line("the same, reading its rows through QtSql", bare_read, bare, 0)
    line("empty list", empty, bare, 1.2)
    line("100,000 tasks (floor: the empty list)", full, empty, 1.2)
    line("raw read of 1,000,000 tasks, fresh process", raw, "", 0)
    line("1,000,000 tasks (floor: that raw read)", million, raw, 1.5)
    line("100,000 tasks linked to a server that is gone (floor: without)", linked, full, 1.2)
    line("1,000,000 tasks (floor: the empty list)", million, empty, 1.5)
    printf "Resident at the first frame: empty list %.1f MB, 100,000 tasks %.1f MB, 1,000,000 tasks %.1f MB\n", rss_empty / 1024, rss_full / 1024, rss_million / 1024
    printf "Resident once read and idle: empty list %.1f MB, 1,000,000 tasks of 45-character names %.1f MB\n", idle_empty / 1024, idle_names45 / 1024
    perTask = (idle_empty < 0 || idle_names45 < 0) ? -1 : (idle_names45 - idle_empty) * 1024 / 1000000
    verdict = (perTask >= 0 && perTask <= 100) ? "ok" : "OVER"
    if (verdict == "OVER") ok = 0
    printf "%-56s %11.1f B  %14s %7s  %-9s %s\n", "bytes per task beyond the empty window (45-char names)", perTask, "", "", "<= 100", verdict
    perTask = (idle_empty < 0 || changed_names45 < 0) ? -1 : (changed_names45 - idle_empty) * 1024 / 1000000
    verdict = (perTask >= 0 && perTask <= 100) ? "ok" : "OVER"
    if (verdict == "OVER") ok = 0
    printf "%-56s %11.1f B  %14s %7s  %-9s %s\n", "the same once 1,000 tasks changed elsewhere (read again)", perTask, "", "", "<= 100", verdict
    printf "Most resident while the list was read again: %.1f MB\n", peak_names45 / 1024
    exit ok ? 0 : 1
}
function line(label, value, floor, limit,    ratio, floorText, target, verdict) {
    ratio = (floor == "") ? "" : sprintf("%6.2f", value / floor)
    floorText = (floor == "") ? "" : sprintf("%11.1f ms", floor)
    target = (limit > 0) ? sprintf("<= %.1f", limit) : ""
    verdict = ""
    if (limit > 0) {
        verdict = (value / floor <= limit) ? "ok" : "OVER"
        if (verdict == "OVER") ok = 0
    }
    printf "%-56s %11.1f ms %14s %7s  %-9s %s\n", label, value, floorText, ratio, target, verdict
}'
