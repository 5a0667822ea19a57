# shellcheck shell=bash
# Sourced by the scripts that build an entry of the Windows build's cache (tools/windows/build-qt.sh,
# tools/windows/build-psql.sh).
#
#   cache_claim NAME PREFIX LOCK   when the entry PREFIX is complete, prints PREFIX and ends the calling script.
#                                  Otherwise takes the lock file LOCK (on descriptor 9, held until the script ends),
#                                  first saying as NAME that it waits when another build holds it, and looks once
#                                  more: that build may have completed the entry meanwhile.

cache_claim() {
    local name=$1 prefix=$2 lock=$3
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
    mkdir -p "$(dirname "$lock")"
    exec 9>"$lock"
    if ! flock -n 9; then
        echo "$name: another build holds $lock; waiting" >&2
        flock 9
    fi
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
}
