#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one Windows test program under Wine for CTest.
#   run_wine.sh PREFIX serial PROGRAM    the serial port layer against pseudo-terminals
#   run_wine.sh PREFIX plain PROGRAM     a program that needs no device
# PREFIX is the build's own Wine prefix: made on the first run, reused after. Wine is found
# through KORVEL_WINE64 and KORVEL_WINESERVER, python3 through KORVEL_PYTHON3 (set by CMake).
# Works as root, without a display and without standard input. Exit code 77 (a skip) when Wine is missing.
set -u
prefix=$1 kind=$2 program=$3
here=$(cd "$(dirname "$0")" && pwd)
wine=${KORVEL_WINE64:-}
wineserver=${KORVEL_WINESERVER:-}
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
    echo "skipped: Wine not found (package wine64)"
    exit 77
fi

export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installer: the prefix is for console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

make_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    echo "Creating the Wine prefix $WINEPREFIX"
    local start=$SECONDS
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1
    "$wineserver" -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        cat "$WINEPREFIX.log"
        echo "FAIL: Wine could not create its prefix"
        return 1
    fi
    echo "Wine prefix ready in $((SECONDS - start)) s"
}
# One prefix per build folder, made once even when two tests start together.
(
    flock 9
    make_prefix
) 9>"$prefix.lock" || exit 1
# Started apart from the program, so that it does not hold the program's output open after
# the program ended.
"$wineserver" </dev/null >/dev/null 2>&1

case "$kind" in
serial)
    # The device side: one pseudo-terminal per port; COM77 stays unmapped (the missing port).
    "${KORVEL_PYTHON3:-python3}" "$here/wine_device.py" --wine "$wine" --wineserver "$wineserver" \
        --ports COM5,COM6,COM7,COM8,COM9,COM10 --timeout 240 -- \
        "$program" COM5 COM6 COM7 COM8 COM9 COM10 COM77 </dev/null
    ;;
plain)
    "$wine" "$program" </dev/null
    ;;
*)
    echo "usage: $0 PREFIX serial|plain PROGRAM" >&2
    exit 2
    ;;
esac
