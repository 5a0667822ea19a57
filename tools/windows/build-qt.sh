#!/usr/bin/env bash
# Builds Qt (qtbase) and SQLite for 64-bit Windows from Debian's own sources, once, into a cache outside
# the source tree, and prints the prefix they are installed in. The cache is keyed by the versions of
# the host's Qt and SQLite packages (the Windows build uses the same versions) and by this recipe's
# revision; a later call with the same key prints the prefix at once.
#
#   TISKEL_WINDOWS_CACHE  the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/tiskel-windows)
#   JOBS                  parallel compile jobs (default: the number of cores)
#
# Only what Tiskel needs is built: Core, Gui, Widgets, Sql with the SQLite driver, Test, the windows
# platform plugin and the windowsvista style. The build log is kept in the cache beside the prefix.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tools/windows/cache.sh
. "$here/cache.sh"
# shellcheck source=tools/windows/debian-source.sh
. "$here/debian-source.sh"

# Raise this when the configuration below changes, so that the cache is built anew.
recipe=1

qt_version=$(dpkg-query -W -f='${source:Version}' libqt6core6)
sqlite_version=$(dpkg-query -W -f='${source:Version}' libsqlite3-0)
jobs=${JOBS:-$(nproc)}
cache=${TISKEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiskel-windows}
key="qt6-base_${qt_version}_sqlite3_${sqlite_version}_r${recipe}"
prefix="$cache/$key"

cache_claim build-qt "$prefix" "$cache/.lock"

# The build folder of an interrupted build is kept and its build goes on from where it stopped.
work="$cache/work-$key"
log="$cache/$key.log"
mkdir -p "$prefix" "$work"
echo "build-qt: building Qt $qt_version and SQLite $sqlite_version for Windows into $prefix (log: $log)" >&2
exec 3>&2 4>&1 >>"$log" 2>&1
trap 'echo "build-qt: failed; the end of $log:" >&3; tail -n 40 "$log" >&3' ERR
step() { echo "== $*"; echo "build-qt: $* ($(date +%T))" >&3; }

# --- Debian's sources, through a private apt configuration: the machine's own sources stay untouched. qt6-base's
# stays in the cache: the PostgreSQL driver is built from the same source (tools/windows/build-psql.sh).
step "the sources of qt6-base $qt_version and sqlite3 $sqlite_version"
debian_source "$cache" qt6-base "$qt_version"
qt_src=$debian_source_dir
debian_source "$cache" sqlite3 "$sqlite_version"
sqlite_src=$debian_source_dir
# A build folder configured on another copy of the source (an older layout of the cache) is made anew.
if [ -f "$work/qt-build/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$qt_src" "$work/qt-build/CMakeCache.txt"; then
    rm -rf "$work/qt-build"
fi

# --- SQLite: the amalgamation made by its own build, compiled by MinGW into sqlite3.dll with the options
# Debian builds its libsqlite3 with (Qt's driver needs SQLITE_ENABLE_COLUMN_METADATA among them), so that
# both builds of the program read and write the file alike.
if [ ! -f "$prefix/bin/sqlite3.dll" ]; then
step "building sqlite3.dll"
sqlite_flags=$(sed -n '/^export CFLAGS += /,/[^\\]$/p' "$sqlite_src/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | sort -u)
echo "SQLite options: $sqlite_flags"
grep -q -- -DSQLITE_ENABLE_COLUMN_METADATA <<<"$sqlite_flags"
mkdir -p "$work/sqlite-build" "$prefix/bin" "$prefix/include" "$prefix/lib"
(cd "$work/sqlite-build" && "$sqlite_src/configure" --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c sqlite3.h)
# shellcheck disable=SC2086 # one option a word
x86_64-w64-mingw32-gcc-posix -O2 -fno-strict-aliasing $sqlite_flags -shared \
    "$work/sqlite-build/sqlite3.c" -o "$prefix/bin/sqlite3.dll" \
    -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a"
cp "$work/sqlite-build/sqlite3.h" "$sqlite_src/src/sqlite3ext.h" "$prefix/include/" 2>/dev/null ||
    cp "$work/sqlite-build/sqlite3.h" "$prefix/include/"
fi

# --- Qt: qtbase, shared, built with the host's moc, rcc and uic. The toolchain file is kept in the
# prefix, so that the Qt it describes never refers back to a source tree.
step "configuring qtbase"
mkdir -p "$prefix/share/tiskel"
cp "$root/cmake/mingw-w64-x86_64.cmake" "$prefix/share/tiskel/"
qt_features=(
    # The modules Tiskel does not use.
    -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF
    -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF
    # Debian's source lacks the third-party wintab.h.
    -DFEATURE_tabletevent=OFF
    # No OpenGL: both switches, or the windows platform plugin does not compile.
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
    # Without Direct2D, QtGui leaves out the DirectWrite font database that the windows platform plugin would
    # link to; the plugin then uses the GDI one, Qt 6.4's default.
    -DFEATURE_directwrite3=OFF
    # Image formats beyond PNG and the ICO of the window icon; no PDF. (XPM stays: drag and drop needs it, and
    # Qt 6.4's widgets do not compile without drag and drop.)
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF
    -DFEATURE_pdf=OFF -DFEATURE_imageformat_xpm=ON -DFEATURE_draganddrop=ON
    # The bundled third-party libraries, none from the build machine. (FreeType stays: the offscreen
    # platform the tests use draws text with it on Windows.)
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF
    # The SQLite driver, on the sqlite3.dll above.
    -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON
    -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.dll.a"
)
cmake -G Ninja -S "$qt_src" -B "$work/qt-build" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/share/tiskel/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_GENERATE_SBOM=OFF \
    "${qt_features[@]}"

step "building qtbase with $jobs jobs"
cmake --build "$work/qt-build" --parallel "$jobs"
step "installing qtbase"
cmake --install "$work/qt-build"

# The MinGW run time the program and Qt need, from the cross compiler's own folders.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$prefix/bin/"
done
for f in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Sql.dll Qt6Test.dll sqlite3.dll libstdc++-6.dll \
    plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll plugins/sqldrivers/qsqlite.dll \
    plugins/styles/qwindowsvistastyle.dll; do
    case "$f" in plugins/*) test -f "$prefix/$f" ;; *) test -f "$prefix/bin/$f" ;; esac
done

rm -rf "$work"
# Nothing else reads SQLite's source; qt6-base's stays for the PostgreSQL driver.
debian_source_drop "$cache" sqlite3 "$sqlite_version"
touch "$prefix/.complete"
step "done"
exec >&4
echo "$prefix"
