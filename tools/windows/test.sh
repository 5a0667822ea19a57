#!/usr/bin/env bash
# `make windows-test`: after `make windows`, builds the Windows test programs and runs them all under Wine
# (tools/windows/wine-run.sh runs each; the QTest programs on the offscreen platform), with the end-to-end test of
# the packaged tiskel.exe under Wine and Xvfb, the file-sharing test with the Linux build, and the sync with a
# private PostgreSQL server on 127.0.0.1 that the sync test starts (tests/sync_windows.sh, the Linux build beside it).
#   BUILD_WINDOWS, JOBS as for tools/windows/build.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${BUILD_WINDOWS:-build-windows}
jobs=${JOBS:-$(nproc)}

cmake --build "$out" -j"$jobs"
cd "$out" && ctest --output-on-failure --no-tests=error -j"$jobs"
