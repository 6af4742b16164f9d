#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one Qt Test program for CTest. Qt Test exits 0 when a function called QSKIP, which
# CTest would count as a pass; a run that skipped anything and failed nothing exits 77,
# the skip code the tests are registered with. The program's output passes through.
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
rc=$?
cat "$out"
[ "$rc" -ne 0 ] && exit "$rc"
grep -q '^SKIP   : ' "$out" && exit 77
exit 0
