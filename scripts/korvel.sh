#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a Debian 12 machine, builds Korvel and then runs it, its tests or its benchmarks.
#   bash scripts/korvel.sh run     install what is missing, build, start the program
#   bash scripts/korvel.sh test    install what is missing, build, run the whole test suite,
#                                  then the sanitizer builds and the fuzz targets
#                                  (KORVEL_QUALITY=0 leaves those two out)
#   bash scripts/korvel.sh bench   install what is missing, build, run the benchmarks
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVEL_BUILD_DIR:-$root/build}

build_pkgs=(cmake make g++ pkg-config qt6-base-dev qt6-serialport-dev qcoro-qt6-dev libicu-dev
            nlohmann-json3-dev libgl-dev libssl-dev libqcustomplot-dev libvterm-dev)
test_pkgs=(lrzsz ser2net wine64 python3 xvfb xauth trayer x11-utils xdotool g++-mingw-w64-x86-64-posix rhash socat fonts-wqy-microhei
           python3-pyatspi at-spi2-core dbus dbus-x11
           desktop-file-utils appstream dpkg-dev clang-format-14 bsdextrautils
           tmux vim less procps vttest dialog python3-pyte)
# scripts/fuzz.sh: clang with its sanitizer and libFuzzer runtimes, and the symbolizer.
quality_pkgs=(clang-14 libclang-rt-14-dev llvm-14)
# Chinese texts need a font with CJK glyphs.
run_pkgs=(qt6-qpa-plugins fonts-wqy-microhei)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

build_all() {
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)"
}

case "$mode" in
run)
    install_missing "${build_pkgs[@]}" "${run_pkgs[@]}"
    build_all
    exec "$build/korvel/korvel" "${@:2}"
    ;;
test)
    install_missing "${build_pkgs[@]}" "${test_pkgs[@]}" "${quality_pkgs[@]}"
    stage_start=$SECONDS
    build_all
    (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 </dev/null)
    echo "== build and test suite: $((SECONDS - stage_start)) s"
    [ "${KORVEL_QUALITY:-1}" = 0 ] && exit 0
    stage_start=$SECONDS
    bash "$root/scripts/sanitize.sh"
    echo "== sanitizer builds and tests: $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
    bash "$root/scripts/fuzz.sh"
    echo "== fuzzing: $((SECONDS - stage_start)) s"
    ;;
bench)
    install_missing "${build_pkgs[@]}" "${test_pkgs[@]}"
    build_all
    for b in "$build"/bench/bench_*; do
        [ -x "$b" ] || continue
        echo "== $(basename "$b")"
        QT_QPA_PLATFORM=offscreen "$b"
    done
    ;;
*)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
