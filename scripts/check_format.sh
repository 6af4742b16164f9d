#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a C or C++ source of the repository differs from what clang-format makes of it
# with the repository's .clang-format. One clang-format version for everybody: another
# version formats some constructs differently. Exit code 77 (a skip for CTest) without it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fmt=${KORVEL_CLANG_FORMAT:-clang-format-14}
if ! command -v "$fmt" >/dev/null 2>&1; then
    echo "skipped: $fmt not installed (package clang-format-14)"
    exit 77
fi
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests bench fuzz crc -name '*.c' -o -name '*.cpp' -o -name '*.h' | sort)
fi
"$fmt" --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format asks"
