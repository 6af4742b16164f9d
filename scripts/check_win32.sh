#!/bin/sh
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles the Windows serial port layer (its own file and the shared one) with
# the MinGW cross compiler, syntax only: it cannot run here, but it must keep
# building for Windows.
# Exit code 77 (a skip for CTest) when the cross compiler is not installed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "skipped: $cxx not installed (package g++-mingw-w64-x86-64-posix)"
    exit 77
fi
# The shared file is compiled as well: it is built on both platforms.
for src in serial_port_win32.cpp serial_port_common.cpp telnet_rfc2217.cpp; do
    "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$here/src/core" "$here/src/core/$src"
done
