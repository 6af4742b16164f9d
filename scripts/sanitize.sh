#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the test suite again with sanitizers and runs it:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (leak checks on), every test, in build-asan;
#   2. ThreadSanitizer, the serial, com, task-runner and XMODEM tests, in build-tsan.
#   bash scripts/sanitize.sh [asan|tsan ...]    both stages by default
# Any sanitizer report fails the test that produced it. Suppressions live in
# tests/sanitizer-suppressions/ and cover only code that is not Korvel's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KORVEL_JOBS:-2}
supp=$root/tests/sanitizer-suppressions
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)
# Reports name functions, files and lines only with a symbolizer (package llvm-14).
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
symbolize=${symbolizer:+:external_symbolizer_path=$symbolizer}

# -O1 keeps the instrumented run quick; -g1 (line tables) is all the reports need and
# compiles faster than full debug information.
configure() {
    local dir=$1 sanitizers=$2
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
        -DKORVEL_SANITIZE="$sanitizers" >/dev/null
}

stage_asan() {
    local dir=${KORVEL_ASAN_BUILD_DIR:-$root/build-asan}
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer ($dir)"
    configure "$dir" "address,undefined"
    cmake --build "$dir" -j"$jobs"
    (
        cd "$dir"
        export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:abort_on_error=0$symbolize"
        export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1$symbolize"
        QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 </dev/null
    )
}

stage_tsan() {
    local dir=${KORVEL_TSAN_BUILD_DIR:-$root/build-tsan}
    local pattern='^test_(serial|com|ansyc|xmodem)'
    echo "== ThreadSanitizer ($dir)"
    configure "$dir" "thread"
    # Each test's executable is its target: build just those.
    local targets
    mapfile -t targets < <(cd "$dir" && ctest -N -R "$pattern" | sed -n 's/^ *Test *#[0-9]*: *//p')
    [ ${#targets[@]} -gt 0 ] || { echo "no tests match $pattern" >&2; return 1; }
    cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
    (
        cd "$dir"
        # Qt is not instrumented: its own memory accesses through intercepted calls (memmove,
        # pthread_cond_destroy) are left unchecked, as all its other accesses are anyway,
        # while its pthread synchronisation still counts. See also tsan_qt_threadpool.cpp.
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp:print_suppressions=0$symbolize"
        QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -R "$pattern" </dev/null
    )
}

for s in "${stages[@]}"; do
    case "$s" in
    asan) stage_asan ;;
    tsan) stage_tsan ;;
    *) echo "usage: $0 [asan|tsan ...]" >&2; exit 2 ;;
    esac
done
