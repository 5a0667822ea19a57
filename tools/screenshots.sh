#!/usr/bin/env bash
# Takes the README's screenshots of the real program under a virtual X server:
#   tools/screenshots.sh build/tiskel resources/screenshots
set -euo pipefail
program=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $app $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")" LC_ALL=C.UTF-8

sqlite3 "$work/Link.dll" <<'SQL'
CREATE TABLE TABLES (TABLENAME VARCHAR(255), pCLASS VARCHAR(50), IMAGEINDEX VARCHAR(50), LANGINDEX VARCHAR(50),
                     TOTALPAGES VARCHAR(50), id INTEGER PRIMARY KEY AUTOINCREMENT);
INSERT INTO TABLES (TABLENAME, pCLASS, IMAGEINDEX, LANGINDEX, TOTALPAGES) VALUES
  ('买菜：西红柿、鸡蛋', '202412160900', '1', '1', '0'),
  ('给妈妈打电话', '202412160905', '1', '1', '1'),
  ('https://example.org/tiskel 看看更新', '202412160910', '1', '1', '1'),
  ('交水电费', '202412160915', '1', '1', '0'),
  ('Write the quarterly report for the board before Friday', '202412160920', '1', '1', '1'),
  ('www.example.org/recipes', '202412160925', '1', '1', '0'),
  ('周末去图书馆还书', '202412160930', '1', '1', '1');
SQL
cd "$work"
"$program" >/dev/null 2>&1 &
app=$!
win=$(xdotool search --sync --limit 1 --name '^周末去图书馆还书$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$win")"
sleep 0.5
# Select two rows: a plain press, then one with Ctrl.
xdotool mousemove --sync $((X + 150)) $((Y + 42)) click 1
xdotool keydown ctrl mousemove --sync $((X + 150)) $((Y + 126)) click 1 keyup ctrl
xdotool mousemove --sync $((X + 250)) $((Y + 300))
sleep 0.5
import -window root -crop "360x460+$X+$Y" "$out/main-window.png"

# The About dialog.
xdotool mousemove --sync $((X + 262)) $((Y + 447)) click 1
about=$(xdotool search --sync --limit 1 --onlyvisible --name '^关于$' | head -n1)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$about")"
import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" "$out/about.png"
echo "screenshots in $out"
