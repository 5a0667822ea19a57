#!/usr/bin/env bash
# `make windows`: cross-builds Tiskel for 64-bit Windows and lays out the folder that runs on a Windows PC as it
# is, build-windows/tiskel-<version>-windows-x64/, and its .zip. The first run builds Qt and SQLite for Windows
# into a cache outside the tree (tools/windows/build-qt.sh); later runs reuse it.
#
#   BUILD_WINDOWS  the build folder (default build-windows)
#   JOBS           parallel compile jobs (default: the number of cores)
#   LINUX_BUILD    a Linux build folder whose test driver the file-sharing test runs (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=${BUILD_WINDOWS:-build-windows}
jobs=${JOBS:-$(nproc)}
linux_build=${LINUX_BUILD:-build}

./tools/install-deps.sh
./tools/windows/install-deps.sh
# The first call builds the cache when it is missing; the second finds it complete and names its folder.
JOBS=$jobs ./tools/windows/build-qt.sh >/dev/null
prefix=$(./tools/windows/build-qt.sh)

# The Windows Qt's qt-cmake: its toolchain file finds that Qt, then loads the MinGW one kept beside it.
"$prefix/bin/qt-cmake" -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTISKEL_LINUX_DRIVER="$root/$linux_build/tests/tiskel_driver" >/dev/null
cmake --build "$out" --target tiskel -j"$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
name=tiskel-$version-windows-x64
rm -rf "${out:?}/$name" "$out/$name.zip"
cmake --install "$out" --prefix "$out/$name" >/dev/null
find "$out/$name" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
(cd "$out" && zip -q -r -9 -X "$name.zip" "$name")
echo "windows: $out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) kB; unpacked $(du -sk "$out/$name" | cut -f1) kB)"
