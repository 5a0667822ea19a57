#!/usr/bin/env bash
# `make windows-test`: after `make windows`, builds the Windows test programs and runs them all under Wine
# (tools/windows/wine-run.sh runs each; the QTest programs on the offscreen platform), with the end-to-end test of
# the packaged tiskel.exe under Wine and Xvfb and the file-sharing test with the Linux build.
#   BUILD_WINDOWS, JOBS as for tools/windows/build.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${BUILD_WINDOWS:-build-windows}
jobs=${JOBS:-$(nproc)}

cmake --build "$out" -j"$jobs"
cd "$out" && ctest --output-on-failure --no-tests=error -j"$jobs"
