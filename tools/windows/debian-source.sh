# shellcheck shell=bash
# Sourced by the Windows build's scripts that build from Debian's own sources (tools/windows/build-qt.sh,
# tools/windows/build-psql.sh).
#
#   debian_sources DIR   makes DIR a private apt configuration that knows the sources of the same Debian archives
#                        as the machine's binary packages, and reads their index; the machine's own apt sources stay
#                        untouched. Then "${debian_apt[@]}" is apt-get on it, e.g. "${debian_apt[@]}" source PKG=VER,
#                        and "${debian_apt_cache[@]}" apt-cache, e.g. "${debian_apt_cache[@]}" showsrc PKG.
#   debian_source CACHE PKG VERSION
#                        sets debian_source_dir to the unpacked source of PKG at VERSION, fetched once into
#                        CACHE/sources/PKG_VERSION/ and kept there for every build that reads it (the Windows Qt and
#                        Qt's PostgreSQL driver read the same qt6-base). It fetches with the configuration that
#                        debian_sources made, or makes one in CACHE/sources/apt first.
#   debian_source_drop CACHE PKG VERSION
#                        removes that source from the cache, once the last build that reads it is done.

debian_apt=()
debian_apt_cache=()
debian_source_dir=""

debian_sources() {
    local dir=$1 keyring=/usr/share/keyrings/debian-archive-keyring.gpg signed_by=""
    rm -rf "$dir"
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
    [ -f "$keyring" ] && signed_by="[signed-by=$keyring] "
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' 'Origin: Debian' |
        sort -u | while read -r uri release component; do
            echo "deb-src ${signed_by}$uri $release $component"
        done >"$dir/sources.list"
    if [ ! -s "$dir/sources.list" ]; then
        echo "no Debian archive among the machine's apt sources" >&2
        return 1
    fi
    local options=(
        -o Dir::Etc::SourceList="$dir/sources.list"
        -o Dir::Etc::SourceParts="$dir/sources.list.d"
        -o Dir::State::Lists="$dir/lists"
        -o Dir::Cache="$dir/cache"
        -o APT::Sandbox::User=root)
    debian_apt=(apt-get "${options[@]}")
    debian_apt_cache=(apt-cache "${options[@]}")
    "${debian_apt[@]}" update
}

debian_source() {
    local cache=$1 package=$2 version=$3
    local dir="$cache/sources/${package}_$version"
    mkdir -p "$cache/sources"
    exec 8>"$cache/sources/.lock"
    flock 8
    if [ ! -f "$dir/.complete" ]; then
        if [ ${#debian_apt[@]} -eq 0 ]; then
            debian_sources "$cache/sources/apt"
        fi
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && "${debian_apt[@]}" source "$package=$version")
        # The unpacked tree is all that is read; the archives it came from go.
        rm -f "$dir"/*.dsc "$dir"/*.tar.*
        touch "$dir/.complete"
    fi
    exec 8>&-
    debian_source_dir=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)
    [ -n "$debian_source_dir" ]
}

debian_source_drop() {
    local cache=$1 package=$2 version=$3
    mkdir -p "$cache/sources"
    exec 8>"$cache/sources/.lock"
    flock 8
    rm -rf "${cache:?}/sources/${package}_$version"
    exec 8>&-
}
