# Sourced by the Windows build's test scripts: Wine set up to run the 64-bit programs quietly.
#
#   WINE        the 64-bit loader, which Debian keeps out of PATH (default /usr/lib/wine/wine64)
#   WINESERVER  its server
#   wine_prefix DIR [null|x11]   makes DIR a ready Wine prefix once: "null" draws nothing and needs no X server
#                                (the QTest programs on the offscreen platform), "x11" shows windows on $DISPLAY.
#                                Either way "SimSun" (宋体) is served by the Song-style face fonts-arphic-uming installs.

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
export WINELOADER=$WINE WINESERVER
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts, no menu entries written to the host.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=}

wine_prefix() {
    local dir=$1 driver=${2:-null} attempt log
    [ -f "$dir/.tiskel-ready" ] && return 0
    log=$(mktemp)
    # wineboot on a loaded machine now and then leaves a prefix without its system DLLs ("could not load
    # kernel32.dll"); such a prefix is made again from nothing, up to three times.
    for attempt in 1 2 3; do
        rm -rf "$dir"
        mkdir -p "$dir"
        if (
            export WINEPREFIX=$dir LC_ALL=C.UTF-8
            unset DISPLAY
            "$WINE" wineboot -i || true
            "$WINESERVER" -w
            [ -f "$dir/system.reg" ] || { echo "wineboot made no prefix in $dir"; exit 1; }
            [ -f "$dir/drive_c/windows/system32/kernel32.dll" ] || { echo "wineboot left no kernel32.dll in $dir"; exit 1; }
            "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d "$driver" /f || exit 1
            for name in SimSun 宋体 NSimSun 新宋体; do
                "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$name" /t REG_SZ /d "AR PL UMing CN" /f ||
                    exit 1
            done
            "$WINESERVER" -w
        ) >"$log" 2>&1; then
            rm -f "$log"
            touch "$dir/.tiskel-ready"
            return 0
        fi
        echo "wine_prefix: attempt $attempt for $dir failed:" >&2
        tail -n 5 "$log" | sed 's/^/  /' >&2
        WINEPREFIX=$dir "$WINESERVER" -k 2>/dev/null || true
        sleep 1
    done
    rm -f "$log"
    return 1
}
