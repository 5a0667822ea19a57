# What the shell tests share; each sources it right after `set -euo pipefail`.
#   work     a folder of the test's own, removed at the end
#   app_pid  the program under test while it runs: ended at the end
#   pids     helpers (the X server, a window manager, other windows): ended at the end, the last started first
# fail WHAT, check WHAT ACTUAL EXPECTED, and start_xvfb, which starts a display of the test's own.

work=$(mktemp -d)
app_pid=""
pids=()
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { # check "what" actual expected
    if [ "$2" != "$3" ]; then fail "$1: got '$2', expected '$3'"; fi
    echo "ok: $1"
}
# wait_equal "what" COMMAND EXPECTED [SECONDS]: runs COMMAND (through eval) until it prints EXPECTED, for up to
# SECONDS (20 unless given: a loaded machine is slow), then checks what it printed last. Tests wait for what they
# check, never for a fixed time.
wait_equal() {
    local deadline=$((SECONDS + ${4:-20})) actual
    while :; do
        actual=$(eval "$2" 2>/dev/null) || true
        [ "$actual" = "$3" ] && break
        [ "$SECONDS" -ge "$deadline" ] && break
        sleep 0.05
    done
    check "$1" "$actual" "$3"
}

start_xvfb() { # a 1024 x 768 screen, on a display number the server picks; exports DISPLAY
    exec 3<>"$work/displayfd"
    # -noreset: the server stays up while the program under test is between two starts with no client connected
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
    [ -s "$work/displayfd" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -n1 "$work/displayfd")"
}
