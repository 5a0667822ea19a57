#!/usr/bin/env bash
# Builds libpq and Qt's PostgreSQL driver (the QPSQL plugin) for 64-bit Windows, once, into a cache entry of their
# own beside the Windows Qt, and prints the prefix they are installed in: bin/libpq.dll and
# plugins/sqldrivers/qsqlpsql.dll. The entry is keyed by the versions of Debian's postgresql-15 and of the host's Qt
# and by this recipe's revision; a later call with the same key prints the prefix at once.
#
# libpq is cross-built by MinGW from Debian's postgresql-15 source, without OpenSSL (so with no TLS to the server),
# readline, zlib or ICU. The plugin is Qt's own sqldrivers/psql from Debian's qt6-base source, configured on its own
# with the cached Windows Qt's qt-cmake (tools/windows/build-qt.sh, which this calls first): the Qt entry is
# neither rebuilt nor changed.
#
#   TISKEL_WINDOWS_CACHE, JOBS   as for tools/windows/build-qt.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/windows/cache.sh
. "$here/cache.sh"
# shellcheck source=tools/windows/debian-source.sh
. "$here/debian-source.sh"

# Raise this when the configuration below changes, so that the entry is built anew.
recipe=1

jobs=${JOBS:-$(nproc)}
cache=${TISKEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tiskel-windows}
qt_version=$(dpkg-query -W -f='${source:Version}' libqt6core6)
# The postgresql-15 the machine has, or would install.
pg_version=$(dpkg-query -W -f='${Version}' postgresql-15 2>/dev/null ||
    apt-cache policy postgresql-15 | sed -n 's/^ *Candidate: //p')
case $pg_version in '' | '(none)')
    echo "build-psql: apt knows no postgresql-15" >&2
    exit 1
    ;;
esac
key="postgresql-15_${pg_version}_qt6-base_${qt_version}_r${recipe}"
prefix="$cache/$key"

cache_claim build-psql "$prefix" "$cache/.lock-psql"

work="$cache/work-$key"
log="$cache/$key.log"
rm -rf "$prefix"
mkdir -p "$prefix" "$work"
echo "build-psql: building libpq $pg_version and Qt's PostgreSQL driver for Windows into $prefix (log: $log)" >&2
exec 3>&2 4>&1 >>"$log" 2>&1
trap 'echo "build-psql: failed; the end of $log:" >&3; tail -n 40 "$log" >&3' ERR
step() { echo "== $*"; echo "build-psql: $* ($(date +%T))" >&3; }
SECONDS=0

src="$work/src"
if [ ! -f "$work/.sources" ]; then
    step "fetching the source of postgresql-15 $pg_version"
    rm -rf "$src"
    mkdir -p "$src"
    debian_sources "$work/apt"
    # The machine's own version, or when the archive serves no source of it (a mirror without the security
    # archive's sources), the newest one it does: the client library is the same major version either way.
    others=$("${debian_apt_cache[@]}" showsrc postgresql-15 | sed -n 's/^Version: //p' | sort -u -r -V | grep -vxF "$pg_version" || true)
    for version in "$pg_version" $others; do
        if (cd "$src" && "${debian_apt[@]}" source "postgresql-15=$version"); then
            echo "$version" >"$work/postgresql-source-version"
            break
        fi
        echo "build-psql: no source of postgresql-15 $version to be had" >&3
    done
    [ -f "$work/postgresql-source-version" ]
    touch "$work/.sources"
fi
pg_src=$(find "$src" -maxdepth 1 -type d -name 'postgresql-15-*' | head -n1)
[ -n "$pg_src" ]
# The Windows Qt's own qt6-base source, kept in the cache when that Qt was built.
debian_source "$cache" qt6-base "$qt_version"
qt_src=$debian_source_dir

# --- libpq: only the client library, its headers and those of the server that name the types.
step "building libpq"
rm -rf "$work/pg-build"
mkdir -p "$work/pg-build"
(
    cd "$work/pg-build"
    "$pg_src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
        --without-readline --without-zlib --without-icu --without-openssl --without-gssapi --without-ldap
    # The headers the build generates (utils/errcodes.h and the like) first, so that a parallel make of libpq never
    # compiles a file of src/port or src/common before the header it includes exists.
    make -C src/backend generated-headers
    make -j"$jobs" -C src/interfaces/libpq
    make -C src/interfaces/libpq install
    make -C src/include install
)
test -f "$prefix/bin/libpq.dll"
cp "$work/postgresql-source-version" "$prefix/"

# --- The QPSQL plugin: Qt's sqldrivers on their own, with only the PostgreSQL driver, on the libpq above.
step "building the QPSQL plugin"
JOBS=$jobs "$here/build-qt.sh" >/dev/null 2>&3
qt_prefix=$("$here/build-qt.sh")
"$qt_prefix/bin/qt-cmake" -G Ninja -S "$qt_src/src/plugins/sqldrivers" -B "$work/sqldrivers-build" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DFEATURE_sql_psql=ON -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
    -DPostgreSQL_INCLUDE_DIR="$prefix/include" -DPostgreSQL_TYPE_INCLUDE_DIR="$(dirname "$(dirname "$(find "$prefix/include" -path '*/catalog/pg_type.h' | head -n1)")")" \
    -DPostgreSQL_LIBRARY="$prefix/lib/libpq.a"
cmake --build "$work/sqldrivers-build" --parallel "$jobs"
cmake --install "$work/sqldrivers-build"
# Where the Windows Qt keeps its plugins, plugins/sqldrivers.
plugin=$(find "$prefix" -name qsqlpsql.dll | head -n1)
[ -n "$plugin" ]
if [ "$plugin" != "$prefix/plugins/sqldrivers/qsqlpsql.dll" ]; then
    mkdir -p "$prefix/plugins/sqldrivers"
    mv "$plugin" "$prefix/plugins/sqldrivers/"
fi

rm -rf "$work"
# The driver was the last build to read qt6-base's source.
debian_source_drop "$cache" qt6-base "$qt_version"
touch "$prefix/.complete"
step "done in $SECONDS s"
exec >&4
echo "$prefix"
