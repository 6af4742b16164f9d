#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the end-to-end test against a built program directory:
#   bash tests/e2e/run_e2e.sh <program-dir> [script.py]
# A private X server (Xvfb), a tray host (trayer), a private D-Bus session and the
# accessibility bus give the program everything a desktop would; the Python script then
# drives the real executable through AT-SPI and X events like a person would.
# Exit status: 0 passed, 77 skipped (a tool is missing), anything else failed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prog_dir=${1:?usage: run_e2e.sh <program-dir> [script.py]}
script=${2:-$here/drive.py}
python=/usr/bin/python3

skip() { echo "SKIP: $*"; exit 77; }
for tool in Xvfb trayer xdotool rx dbus-run-session; do
    command -v "$tool" >/dev/null || skip "$tool missing"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi-bus-launcher missing (at-spi2-core)"
"$python" -c 'import pyatspi' 2>/dev/null || skip "pyatspi missing (python3-pyatspi)"
[ -x "$prog_dir/korvel" ] || { echo "no program at $prog_dir/korvel" >&2; exit 1; }

work=$(mktemp -d /tmp/korvel-e2e.XXXXXX)
xvfb_pid=""
trayer_pid=""
session_pid=""
cleanup() {
    # The session runs in a process group of its own: the test, the program, the buses.
    [ -n "$session_pid" ] && kill -- -"$session_pid" 2>/dev/null
    [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    if [ "${KORVEL_E2E_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
# A time-out of the test runner ends everything started here, not only this shell.
trap 'exit 143' TERM INT HUP

# Xvfb picks a free display itself and reports its number once it accepts clients.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "display $DISPLAY"
xdotool getdisplaygeometry >/dev/null || { echo "Xvfb does not answer on $DISPLAY" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# The program only offers hiding to the tray when a tray host is there when it starts.
NO_AT_BRIDGE=1 trayer --edge top --widthtype pixel --width 200 --height 24 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
for _ in $(seq 50); do
    xdotool search --classname trayer >/dev/null 2>&1 && break
    sleep 0.1
done

unset QT_QPA_PLATFORM
export KORVEL_E2E_WORK=$work
# The program runs in its own D-Bus session with the accessibility bus launched at once,
# so that it registers with AT-SPI as soon as it starts.
setsid dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$KORVEL_E2E_WORK/at-spi.log" 2>&1 &
    launcher=$!
    for _ in $(seq 50); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
        sleep 0.1
    done
    "$0" "$@"
    rc=$?
    kill "$launcher" 2>/dev/null
    exit $rc
' "$python" "$script" "$prog_dir" </dev/null &
session_pid=$!
wait "$session_pid"
rc=$?
session_pid=""
if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb on $DISPLAY ended during the test:" >&2
    cat "$work/xvfb.log" >&2
fi
echo "end-to-end test exit status $rc"
exit $rc
