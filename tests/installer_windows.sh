#!/usr/bin/env bash
# The setup program under Wine on a virtual X server, in a fresh Wine prefix, used as a user would: a silent install
# for the current user, Tiskel started as its Start-menu entry starts it, installs of the same and of a newer version
# over it, the silent uninstall; then an install for all users, as an administrator's, and its uninstall. The files,
# the shortcut (read by lnkinfo), the registry and the list (read by the Linux sqlite3) are checked from outside.
#
#   installer_windows.sh SETUP.exe FOLDER ICON [SCREENSHOT.png]
#
# FOLDER is the folder the setup program was made from (the zip's), ICON the .ico it carries; a newer version's setup
# program is made from them with tools/windows/make-setup.sh. A screenshot of the installed program is written to
# SCREENSHOT.png when it is given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib.sh
. "$here/lib.sh"
# shellcheck source=tools/windows/wine-env.sh
. "$here/../tools/windows/wine-env.sh"

setup=$(realpath "$1")
folder=$(realpath "$2")
icon=$(realpath "$3")
shot=${4:+$(realpath -m "$4")}
version=$(exiftool -s3 -ProductVersion "$setup")
export WINEPREFIX=$work/wine LC_ALL=C.UTF-8
trap '"$WINESERVER" -k 2>/dev/null || true; cleanup' EXIT

start_xvfb
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
wine_prefix "$WINEPREFIX" x11 || fail "no Wine prefix"
# Wine 8 says it is Windows 7, which the setup program refuses.
"$WINE" winecfg -v win10 >/dev/null 2>&1
"$WINESERVER" -w

unix_path() { "$WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_env() { "$WINE" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
# run PROGRAM ARGS...: runs a Windows program and everything it starts to the end; its exit status is printed
run() {
    local status=0
    "$WINE" "$@" >>"$work/wine.log" 2>&1 || status=$?
    timeout 120 "$WINESERVER" -w || fail "$1 $* did not end within two minutes"
    echo "$status"
}
# value ROOT\KEY NAME: a registry value as reg export writes it ("text", dword:0000001f), or nothing
value() {
    rm -f "$work/key.reg"
    "$WINE" reg export "$1" 'Z:\'"${work//\//\\}"'\key.reg' /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r' | sed -n "s/^\"$2\"=//p" | sed 's/\\\\/\\/g; s/\\"/"/g'
}
lnk_field() { lnkinfo "$1" | sed -n "s/^[[:space:]]*$2[[:space:]]*: //p"; }
same_icons() { # same_icons EXE ICO: the program's icon is every image of ICO
    local dir=$work/icons
    rm -rf "$dir" && mkdir -p "$dir"
    wrestool -x --type=group_icon "$1" -o "$dir/carried.ico" 2>/dev/null
    [ -s "$dir/carried.ico" ] || { echo "no icon"; return; }
    local n
    n=$(icotool -l "$2" | wc -l)
    [ "$(icotool -l "$dir/carried.ico" | wc -l)" = "$n" ] || { echo "other sizes"; return; }
    for i in $(seq "$n"); do
        icotool -x --index="$i" "$dir/carried.ico" -o "$dir/a.png"
        icotool -x --index="$i" "$2" -o "$dir/b.png"
        cmp -s "$dir/a.png" "$dir/b.png" || { echo "image $i differs"; return; }
    done
    echo same
}

appdata=$(windows_env APPDATA)
localappdata=$(windows_env LOCALAPPDATA)
install_dir="$localappdata\\Programs\\Tiskel"
install_unix=$(unix_path "$install_dir")
data_unix=$(unix_path "$appdata\\Tiskel")
lnk=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Tiskel任务清单.lnk")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tiskel'
sql() { sqlite3 "$data_unix/Link.dll" "$1"; }

# ---- the file properties of the setup program and of the program ----
for exe in "$setup" "$folder/tiskel.exe"; do
    check "$(basename "$exe"): product name" "$(exiftool -s3 -ProductName "$exe")" "Tiskel"
    check "$(basename "$exe"): file version" "$(exiftool -s3 -FileVersion "$exe")" "$version"
    check "$(basename "$exe"): the program's icon" "$(same_icons "$exe" "$icon")" "same"
done

# ---- a silent install for the current user ----
check "silent install for the current user" "$(run "$setup" /S /CURRENTUSER)" "0"
check "the folder's files in $install_dir" "$(diff -r --exclude=uninstall.exe "$folder" "$install_unix" && echo same)" "same"
check "and its uninstaller" "$([ -f "$install_unix/uninstall.exe" ] && echo there)" "there"
check "nothing under Program Files" "$([ -e "$(unix_path 'C:\Program Files\Tiskel')" ] && echo there || echo none)" "none"
check "the data folder made" "$([ -d "$data_unix" ] && echo there)" "there"
check "Start-menu shortcut: target" "$(lnk_field "$lnk" "Local path")" "$install_dir\\tiskel-menu.exe"
check "Start-menu shortcut: working folder" "$(lnk_field "$lnk" "Working directory")" "$install_dir"
check "Start-menu shortcut: icon" "$(lnk_field "$lnk" "Icon location")" "$install_dir\\tiskel.exe"
check "uninstall entry: name" "$(value "$key" DisplayName)" '"Tiskel任务清单"'
check "uninstall entry: version" "$(value "$key" DisplayVersion)" "\"$version\""
check "uninstall entry: publisher" "$(value "$key" Publisher)" '"Tiskel"'
check "uninstall entry: icon" "$(value "$key" DisplayIcon)" "\"\"$install_dir\\tiskel.exe\",0\""
check "uninstall entry: uninstaller" "$(value "$key" UninstallString)" "\"\"$install_dir\\uninstall.exe\"\""
size=$(($(value "$key" EstimatedSize | sed 's/^dword:/0x/')))
folder_size=$(du -sk "$install_unix" | cut -f1)
check "uninstall entry: size in kB ($size, the folder $folder_size)" \
    "$([ $((size * 10)) -ge $((folder_size * 9)) ] && [ $((size * 10)) -le $((folder_size * 11)) ] && echo near)" "near"

# ---- Tiskel started as the Start-menu entry starts it, after the user removed the data folder ----
rm -rf "$data_unix"
"$WINE" start /unix "$lnk" >>"$work/wine.log" 2>&1
win=""
for _ in $(seq 600); do
    win=$(xdotool search --onlyvisible --name '^新任务$' 2>/dev/null | head -n1) || true
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || fail "no window titled 新任务 within a minute; $(tail -n 5 "$work/wine.log")"
echo "ok: the entry shows the window"
for _ in $(seq 100); do [ -s "$data_unix/Link.dll" ] && break; sleep 0.1; done
check "the entry made %APPDATA%\\Tiskel\\Link.dll with its first task" "$(sql "select TABLENAME||'|'||id from TABLES")" "新任务|1"
sleep 0.5
if [ -n "$shot" ]; then
    import -window "$win" "$shot"
fi
# The list is written: the program is ended with everything Wine runs, so that nothing holds the folder's files.
"$WINESERVER" -k
"$WINESERVER" -w
list=$(sha256sum <"$data_unix/Link.dll")

# ---- installs over it: the same version, then a newer one ----
check "the same version installed over it" "$(run "$setup" /S /CURRENTUSER)" "0"
check "the list kept" "$(sha256sum <"$data_unix/Link.dll")" "$list"
check "the files in place" "$(diff -r --exclude=uninstall.exe "$folder" "$install_unix" && echo same)" "same"
newer=${version%.*}.$((${version##*.} + 1))
"$here/../tools/windows/make-setup.sh" "$folder" "$icon" "$newer" "$work/newer-setup.exe"
check "version $newer installed over it" "$(run "$work/newer-setup.exe" /S /CURRENTUSER)" "0"
check "the list kept" "$(sha256sum <"$data_unix/Link.dll")" "$list"
check "the files in place" "$(diff -r --exclude=uninstall.exe "$folder" "$install_unix" && echo same)" "same"
check "the uninstall entry names $newer" "$(value "$key" DisplayVersion)" "\"$newer\""
check "one shortcut" "$(lnk_field "$lnk" "Local path")" "$install_dir\\tiskel-menu.exe"

# ---- the silent uninstall: the uninstaller copies itself away and ends at once; its copy ends when done ----
check "silent uninstall" "$(run "$install_unix/uninstall.exe" /S)" "0"
check "the program removed" "$([ -e "$install_unix" ] && echo there || echo gone)" "gone"
check "the shortcut removed" "$([ -e "$lnk" ] && echo there || echo gone)" "gone"
check "the uninstall entry removed" "$(value "$key" DisplayName)" ""
check "the list left in place" "$(sha256sum <"$data_unix/Link.dll")" "$list"

# ---- for all users: Wine runs every program as an administrator, as an elevated setup program runs ----
all_dir='C:\Program Files\Tiskel'
all_unix=$(unix_path "$all_dir")
all_lnk=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tiskel任务清单.lnk')
all_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tiskel'
check "silent install, elevated: for all users" "$(run "$setup" /S)" "0"
check "the folder's files in $all_dir" "$(diff -r --exclude=uninstall.exe "$folder" "$all_unix" && echo same)" "same"
check "the common Start-menu shortcut" "$(lnk_field "$all_lnk" "Local path")" "$all_dir\\tiskel-menu.exe"
check "the machine's uninstall entry" "$(value "$all_key" DisplayName)" '"Tiskel任务清单"'
check "no entry of the user's" "$(value "$key" DisplayName)" ""
check "silent uninstall for all users" "$(run "$all_unix/uninstall.exe" /S)" "0"
check "the program removed" "$([ -e "$all_unix" ] && echo there || echo gone)" "gone"
check "the shortcut removed" "$([ -e "$all_lnk" ] && echo there || echo gone)" "gone"
check "the uninstall entry removed" "$(value "$all_key" DisplayName)" ""
check "the list left in place" "$(sha256sum <"$data_unix/Link.dll")" "$list"
echo "installer_windows: all checks passed"
