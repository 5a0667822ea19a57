#!/usr/bin/env bash
# `make windows`: cross-builds Tiskel for 64-bit Windows and lays out the folder that runs on a Windows PC as it
# is, build-windows/tiskel-<version>-windows-x64/, its .zip, and the setup program made from the same folder,
# build-windows/tiskel-<version>-setup.exe. The first run builds Qt and SQLite for Windows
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
# The first call builds the cache when it is missing; the second finds it complete and names its folder. The same
# for libpq and Qt's PostgreSQL driver, in an entry of their own built on that Qt.
JOBS=$jobs ./tools/windows/build-qt.sh >/dev/null
prefix=$(./tools/windows/build-qt.sh)
# A build whose libpq or PostgreSQL driver cannot be made still gives the program that keeps its list in the file,
# and says so loudly: such a program refuses a "Link.server" with a message. On CI, and for the Windows tests
# (TISKEL_WINDOWS_REQUIRE_PSQL=1), such a build fails instead: a fallback there would hide a missing feature.
psql_prefix=""
require_psql=${TISKEL_WINDOWS_REQUIRE_PSQL:-}
[ "${CI:-}" = true ] && require_psql=1
if JOBS=$jobs ./tools/windows/build-psql.sh >/dev/null; then
    psql_prefix=$(./tools/windows/build-psql.sh)
elif [ -n "$require_psql" ]; then
    echo "windows: libpq and the PostgreSQL driver could not be built" >&2
    exit 1
else
    echo "windows: WARNING: libpq and the PostgreSQL driver could not be built; this build keeps its list in the file only" >&2
fi

configure() { # configure [PSQL_PREFIX]
    # The Windows Qt's qt-cmake: its toolchain file finds that Qt, then loads the MinGW one kept beside it.
    local psql=(-DTISKEL_WINDOWS_PSQL= -DCMAKE_DISABLE_FIND_PACKAGE_PostgreSQL=ON)
    if [ -n "${1:-}" ]; then
        psql=(-DTISKEL_WINDOWS_PSQL="$1" -DCMAKE_DISABLE_FIND_PACKAGE_PostgreSQL=OFF
            -DPostgreSQL_INCLUDE_DIR="$1/include" -DPostgreSQL_LIBRARY="$1/lib/libpq.a")
    fi
    "$prefix/bin/qt-cmake" -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTISKEL_LINUX_DRIVER="$root/$linux_build/tests/tiskel_driver" "${psql[@]}" >/dev/null
}
configure "$psql_prefix"
if ! cmake --build "$out" --target tiskel -j"$jobs"; then
    [ -n "$psql_prefix" ] && [ -z "$require_psql" ] || exit 1
    echo "windows: WARNING: the program did not build with libpq; building it without the server store" >&2
    configure ""
    cmake --build "$out" --target tiskel -j"$jobs"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
name=tiskel-$version-windows-x64
rm -rf "${out:?}/$name" "$out/$name.zip"
cmake --install "$out" --prefix "$out/$name" >/dev/null
find "$out/$name" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
(cd "$out" && zip -q -r -9 -X "$name.zip" "$name")
echo "windows: $out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) kB; unpacked $(du -sk "$out/$name" | cut -f1) kB)"
# The setup program, from the same folder.
setup=$out/tiskel-$version-setup.exe
./tools/windows/make-setup.sh "$out/$name" "$out/tiskel.ico" "$version" "$setup"
echo "windows: $setup ($(du -k "$setup" | cut -f1) kB)"
