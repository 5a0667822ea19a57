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
    local dir=$1 driver=${2:-null}
    [ -f "$dir/.tiskel-ready" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir"
    (
        export WINEPREFIX=$dir LC_ALL=C.UTF-8
        unset DISPLAY
        "$WINE" wineboot -i >/dev/null 2>&1 || true
        "$WINESERVER" -w
        [ -f "$dir/system.reg" ] || { echo "wine_prefix: wineboot made no prefix in $dir" >&2; exit 1; }
        "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d "$driver" /f >/dev/null
        for name in SimSun 宋体 NSimSun 新宋体; do
            "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$name" /t REG_SZ /d "AR PL UMing CN" /f >/dev/null
        done
        "$WINESERVER" -w
    ) || return 1
    touch "$dir/.tiskel-ready"
}
