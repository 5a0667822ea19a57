#!/usr/bin/env bash
# Builds libpq and Qt's PostgreSQL driver (the QPSQL plugin) for 64-bit Windows, once, into a cache entry of their
# own beside the Windows Qt, and prints the prefix they are installed in: bin/libpq.dll and
# plugins/sqldrivers/qsqlpsql.dll. The entry is keyed by the versions of Debian's postgresql-15, of its openssl and
# of the host's Qt, and by this recipe's revision; a later call with the same key prints the prefix at once.
#
# libpq is cross-built by MinGW from Debian's postgresql-15 source, with TLS from Debian's openssl source, linked
# into libpq.dll (no OpenSSL DLL beside it), and without readline, zlib or ICU. That OpenSSL reads its
# configuration from the fixed folder C:\Program Files\Common Files\SSL, which only an administrator may write,
# and loads no engine, module or other DLL of its own; libpq's system-wide service file is looked for in
# C:\Program Files\Common Files\postgresql: nothing a user of the PC could put in a folder of theirs changes what
# libpq trusts or where it connects. The plugin is Qt's own sqldrivers/psql from Debian's qt6-base source, configured on its own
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
recipe=2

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
# The openssl the machine has, or would install.
ssl_version=$(dpkg-query -W -f='${source:Version}' libssl3 2>/dev/null ||
    apt-cache policy libssl3 | sed -n 's/^ *Candidate: //p')
case $ssl_version in '' | '(none)')
    echo "build-psql: apt knows no libssl3" >&2
    exit 1
    ;;
esac
key="postgresql-15_${pg_version}_openssl_${ssl_version}_qt6-base_${qt_version}_r${recipe}"
prefix="$cache/$key"

cache_claim build-psql "$prefix" "$cache/.lock-psql"

work="$cache/work-$key"
log="$cache/$key.log"
rm -rf "$prefix"
mkdir -p "$prefix" "$work"
echo "build-psql: building libpq $pg_version with OpenSSL $ssl_version and Qt's PostgreSQL driver for Windows into $prefix (log: $log)" >&2
exec 3>&2 4>&1 >>"$log" 2>&1
trap 'echo "build-psql: failed; the end of $log:" >&3; tail -n 40 "$log" >&3' ERR
step() { echo "== $*"; echo "build-psql: $* ($(date +%T))" >&3; }
SECONDS=0

src="$work/src"
# fetch_source PACKAGE VERSION: the source of PACKAGE into $src, at VERSION, or when the archive serves no source of
# it (a mirror without the security archive's sources), at the newest one it does: the same major version either
# way. Notes the version fetched in $work/PACKAGE-source-version.
fetch_source() {
    local package=$1 wanted=$2 others version
    others=$("${debian_apt_cache[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -u -r -V | grep -vxF "$wanted" || true)
    for version in "$wanted" $others; do
        if (cd "$src" && "${debian_apt[@]}" source "$package=$version"); then
            echo "$version" >"$work/$package-source-version"
            return 0
        fi
        echo "build-psql: no source of $package $version to be had" >&3
    done
    return 1
}
if [ ! -f "$work/.sources" ]; then
    step "fetching the sources of postgresql-15 $pg_version and openssl $ssl_version"
    rm -rf "$src"
    mkdir -p "$src"
    debian_sources "$work/apt"
    fetch_source postgresql-15 "$pg_version"
    fetch_source openssl "$ssl_version"
    touch "$work/.sources"
fi
pg_src=$(find "$src" -maxdepth 1 -type d -name 'postgresql-15-*' | head -n1)
[ -n "$pg_src" ]
ssl_src=$(find "$src" -maxdepth 1 -type d -name 'openssl-*' | head -n1)
[ -n "$ssl_src" ]
# The Windows Qt's own qt6-base source, kept in the cache when that Qt was built.
debian_source "$cache" qt6-base "$qt_version"
qt_src=$debian_source_dir

# --- OpenSSL: static libcrypto and libssl, for libpq.dll alone. Its configuration file is looked for in a fixed
# folder of the PC's, never in a path of this machine's, which on Windows would name a folder any user may make.
# (Configure takes a path that does not begin with "/" as one under the prefix, so the folders are given to make.)
# Without DSO support it loads no engine, provider module or other DLL: its providers are built in.
step "building OpenSSL"
ssl="$work/openssl"
ssl_dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL" ENGINESDIR="C:/Program Files/Common Files/SSL/engines-3"
    MODULESDIR="C:/Program Files/Common Files/SSL/ossl-modules")
rm -rf "$work/ssl-build" "$ssl"
mkdir -p "$work/ssl-build"
(
    cd "$work/ssl-build"
    "$ssl_src/Configure" mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$ssl" --libdir=lib \
        no-shared no-engine no-module no-dso no-tests
    make -j"$jobs" "${ssl_dirs[@]}" build_libs
    make "${ssl_dirs[@]}" install_dev
)
test -f "$ssl/lib/libssl.a"

# --- libpq: only the client library, its headers and those of the server that name the types.
step "building libpq"
rm -rf "$work/pg-build"
mkdir -p "$work/pg-build"
(
    cd "$work/pg-build"
    # The system's service file (pg_service.conf) is looked for in a fixed folder only an administrator may write,
    # as OpenSSL's configuration is. The static OpenSSL needs Windows' certificate and socket libraries.
    "$pg_src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
        --without-readline --without-zlib --without-icu --with-ssl=openssl --without-gssapi --without-ldap \
        --sysconfdir="C:/Program Files/Common Files/postgresql" \
        CPPFLAGS="-I$ssl/include" LDFLAGS="-L$ssl/lib" LIBS="-lcrypt32 -lws2_32"
    # The headers the build generates (utils/errcodes.h and the like) first, so that a parallel make of libpq never
    # compiles a file of src/port or src/common before the header it includes exists.
    make -C src/backend generated-headers
    make -j"$jobs" -C src/interfaces/libpq
    make -C src/interfaces/libpq install
    make -C src/include install
)
test -f "$prefix/bin/libpq.dll"
cp "$work/postgresql-15-source-version" "$prefix/postgresql-source-version"
cp "$work/openssl-source-version" "$prefix/"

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
