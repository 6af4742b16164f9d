#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, seeded with its
# stored inputs in fuzz/corpus/<target>/. Fails on the first crash, leak, hang or broken
# property; the input that did it is left in build-fuzz/artifacts/<target>/.
#   bash scripts/fuzz.sh [target ...]         all targets by default
#   KORVEL_FUZZ_SECONDS=300 bash scripts/fuzz.sh decoder     a longer run of one target
# New inputs the fuzzer finds go to a scratch directory, not into the stored corpus; copy
# the ones worth keeping (a fixed crash above all) into fuzz/corpus/<target>/ by hand.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${KORVEL_JOBS:-2}
seconds=${KORVEL_FUZZ_SECONDS:-45}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(hex config bytes_repr decoder xmodem recv_format ansi file_receive ymodem_send plot telnet terminal)

cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
echo "== fuzz targets ($build, $("$cxx" --version | head -1))"
# -O1 -g1: quick to build, still fast to run, and reports keep their file and line.
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DKORVEL_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target korvel_fuzz

# clang's symbolizer turns the addresses of a report into function names and lines.
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
    exe=$build/fuzz/fuzz_$t
    corpus=$root/fuzz/corpus/$t
    [ -x "$exe" ] || { echo "no fuzz target $t" >&2; exit 2; }
    mkdir -p "$scratch/$t" "$build/artifacts/$t"
    dict=()
    [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
    echo "== fuzz_$t: ${seconds}s"
    # The target's own log lines would drown libFuzzer's; close_fd_mask keeps the
    # sanitizers' and libFuzzer's reports. -timeout catches a single input that hangs.
    if ! "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" "${dict[@]}" \
        "$scratch/$t" "$corpus" </dev/null; then
        # Once more with the target's own output, which names the broken property.
        newest=$(ls -t "$build/artifacts/$t/"* 2>/dev/null | head -1 || true)
        if [ -n "$newest" ]; then
            echo "== fuzz_$t on $newest" >&2
            "$exe" "$newest" </dev/null 2>&1 | grep -v '^\[\(INFO\|ERROR\)\]' | tail -40 >&2 || true
        fi
        echo "fuzz_$t failed; the input is in $build/artifacts/$t/" >&2
        echo "replay it with: $exe <file>" >&2
        exit 1
    fi
done
echo "fuzz: ${#targets[@]} passed, 0 failed"
