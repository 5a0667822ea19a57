#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, replays the inputs that once failed, then lets each target
# search for a bounded time: FUZZ_SECONDS (default 60) per target. Fails when an input fails; that input is left
# in <build>/fuzz-artifacts/ and can be replayed with `<build>/tests/fuzz/fuzz_<Name> <file>`.
#
#   tools/run-fuzz.sh [build folder, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTISKEL_FUZZ=ON >/dev/null
targets=()
for folder in tests/fuzz/regressions/*/; do
    targets+=("fuzz_$(basename "$folder")")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/fuzz-artifacts"
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    corpus="$build/tests/fuzz/corpus/$name"
    mkdir -p "$corpus"
    echo "== $target: the regressions, then ${seconds} seconds of search"
    "$build/tests/fuzz/$target" "$root/tests/fuzz/regressions/$name"/*
    log="$build/fuzz-artifacts/$name.log"
    status=0
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -dict="$root/tests/fuzz/$name.dict" -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$corpus" "$root/tests/fuzz/regressions/$name" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log" >&2
        echo "$target failed; the input is in $build/fuzz-artifacts/" >&2
        exit "$status"
    fi
    grep -E '^(Done |stat::)' "$log"
done
