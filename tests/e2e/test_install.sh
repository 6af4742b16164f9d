#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built program the ways users get it (cmake --install into a prefix, the
# Debian package from cpack) and runs the installed copies as a user who cannot write
# the program directory, which is where configuration and log files must move away from
# the program.
#
#   bash tests/e2e/test_install.sh BUILD_DIR SOURCE_DIR
#
# Exit status 77 (CTest: skipped) when a tool for one of the parts is missing; the parts
# that could run have still been checked. KORVEL_TEST_DPKG=1 (or CI=true as root) also
# installs the package into this system with dpkg -i, runs /usr/bin/korvel and removes it.
# As root it creates the user korveltest when missing, to run the program as someone else.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR SOURCE_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

skipped=()
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }
skip() { echo "-- SKIP: $*"; skipped+=("$*"); }
have() { command -v "$1" >/dev/null 2>&1; }

tmp=$(mktemp -d /tmp/korvel-install.XXXXXX)
# The unprivileged user has to reach the installed trees and its homes below this.
chmod 755 "$tmp"
read_only_dirs=()
dpkg_installed_by_us=0
cleanup() {
    local d
    for d in "${read_only_dirs[@]}"; do chmod -R u+w "$d" 2>/dev/null || true; done
    if [ "$dpkg_installed_by_us" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive dpkg -r korvel >/dev/null 2>&1 </dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ -x "$build/korvel/korvel" ] || fail "$build/korvel/korvel is not built"

# ---------------------------------------------------------------------------------------
# What an installation holds, relative to its prefix: the program directory as the build
# lays it out, the link in bin/ and the desktop integration files. Nothing else.
expected_files() {
    {
        echo bin/korvel
        echo lib/korvel/korvel
        echo lib/korvel/crc/crc.so
        (cd "$src/res" && find . -type f | sed 's|^\./|lib/korvel/res/|')
        (cd "$src/qss" && find . -type f -name '*.qss' | sed 's|^\./|lib/korvel/qss/|')
        echo share/applications/korvel.desktop
        echo share/metainfo/io.korvel.Korvel.metainfo.xml
        echo share/doc/korvel/copyright
        echo "share/icons/hicolor/$(png_size "$src/res/icon.png")/apps/korvel.png"
    } | LC_ALL=C sort
}

files_under() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }

# Width x height from the PNG header, the form icon theme directories are named in.
png_size() {
    local b
    read -r -a b < <(od -An -tu1 -j16 -N8 "$1")
    [ ${#b[@]} -eq 8 ] || fail "$1 is too short for a PNG"
    echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

desktop_key() { sed -n "s/^$2=//p" "$1" | head -n1; }

# Checks an installed tree under prefix $1 (for a package, the /usr of its contents).
check_tree() {
    local p=$1 what=$2
    diff -u <(expected_files) <(files_under "$p") || fail "$what: installed files differ from the expected layout"

    [ -L "$p/bin/korvel" ] || fail "$what: bin/korvel is not a symbolic link"
    local target
    target=$(readlink "$p/bin/korvel")
    case "$target" in /*) fail "$what: bin/korvel points to the absolute $target, which breaks under DESTDIR and in packages" ;; esac
    [ "$(readlink -f "$p/bin/korvel")" = "$(readlink -f "$p/lib/korvel/korvel")" ] ||
        fail "$what: bin/korvel leads to $(readlink -f "$p/bin/korvel"), not the program"
    [ -x "$p/lib/korvel/korvel" ] || fail "$what: lib/korvel/korvel is not executable"

    local f
    while read -r f; do
        cmp -s "$src/$f" "$p/lib/korvel/$f" || fail "$what: lib/korvel/$f differs from the source"
    done < <(cd "$src" && find res -type f && find qss -type f -name '*.qss')
    cmp -s "$src/packaging/korvel.desktop" "$p/share/applications/korvel.desktop" || fail "$what: desktop entry differs"
    cmp -s "$src/packaging/io.korvel.Korvel.metainfo.xml" "$p/share/metainfo/io.korvel.Korvel.metainfo.xml" ||
        fail "$what: metainfo differs"
    cmp -s "$src/packaging/copyright" "$p/share/doc/korvel/copyright" || fail "$what: copyright file differs"
    local icon
    icon=$(ls "$p"/share/icons/hicolor/*/apps/korvel.png)
    cmp -s "$src/res/icon.png" "$icon" || fail "$what: theme icon differs from res/icon.png"
    [ "$(basename "$(dirname "$(dirname "$icon")")")" = "$(png_size "$icon")" ] ||
        fail "$what: icon of $(png_size "$icon") pixels installed under $icon"
}

# The desktop entry and the metainfo have to agree with each other and with the install.
check_desktop_files() {
    local p=$1 desktop=$1/share/applications/korvel.desktop meta=$1/share/metainfo/io.korvel.Korvel.metainfo.xml
    local exec icon
    exec=$(desktop_key "$desktop" Exec)
    exec=${exec%% *}
    [ -e "$p/bin/$exec" ] || fail "desktop entry runs '$exec', which is not in bin/"
    icon=$(desktop_key "$desktop" Icon)
    [ -e "$(ls "$p"/share/icons/hicolor/*/apps/"$icon".png 2>/dev/null | head -n1)" ] ||
        fail "desktop entry names icon '$icon', which is not installed"
    grep -q "<id>io.korvel.Korvel</id>" "$meta" || fail "metainfo id does not match its file name"
    grep -q '<launchable type="desktop-id">korvel.desktop</launchable>' "$meta" ||
        fail "metainfo does not launch korvel.desktop"
    grep -q "<binary>$exec</binary>" "$meta" || fail "metainfo does not provide the binary $exec"
    local newest
    newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$meta" | head -n1)
    [ "$newest" = "$version" ] || fail "newest release in the metainfo is '$newest', the project is $version"

    if have desktop-file-validate; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate rejects korvel.desktop"
        note "desktop-file-validate: korvel.desktop is valid"
    else
        skip "desktop-file-validate missing (desktop-file-utils)"
    fi
    if have appstreamcli; then
        appstreamcli validate --no-net "$meta" || fail "appstreamcli rejects the metainfo"
    else
        skip "appstreamcli missing (appstream)"
    fi
}

# ---------------------------------------------------------------------------------------
# Running as someone who cannot write the program directory.
#   root: a real unprivileged user (created when missing); when that is impossible, a
#         private read-only bind mount over the program directory;
#   anyone else: the program directory made read-only for the run.
runner=
user_ids=
setup_runner() {
    if [ "$(id -u)" -ne 0 ]; then
        runner=self
        return
    fi
    if [ "${KORVEL_TEST_NO_USER:-0}" != 1 ]; then
        id -u korveltest >/dev/null 2>&1 || useradd --create-home korveltest >/dev/null 2>&1 || true
        if id -u korveltest >/dev/null 2>&1; then
            runner=user
            user_ids="$(id -u korveltest):$(id -g korveltest)"
            return
        fi
        note "cannot create the user korveltest; using a read-only bind mount instead"
    fi
    if unshare -m true 2>/dev/null; then
        runner=mount
    else
        runner=none
    fi
}

# Starts program $1 (program directory $2) with home $3; leaves its pid in $run_pid.
start_program() {
    local exe=$1 progdir=$2 home=$3 out=$4
    mkdir -p "$home" "$home.run"
    chmod 700 "$home" "$home.run"
    local envs=(env -i HOME="$home" XDG_RUNTIME_DIR="$home.run" PATH=/usr/bin:/bin LANG=C.UTF-8
                QT_QPA_PLATFORM=offscreen)
    # A sanitizer build's suppressions and options have to reach the program through the
    # cleared environment, or its reports would differ from every other test's.
    local v
    for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
        [ -z "${!v:-}" ] || envs+=("$v=${!v}")
    done
    case $runner in
    user)
        chown "$user_ids" "$home" "$home.run"
        # setpriv executes the program in place, so $! is the program itself.
        setpriv --reuid="${user_ids%:*}" --regid="${user_ids#*:}" --clear-groups \
            "${envs[@]}" "$exe" >"$out" 2>&1 </dev/null &
        ;;
    mount)
        unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
            sh "$progdir" "${envs[@]}" "$exe" >"$out" 2>&1 </dev/null &
        ;;
    self)
        "${envs[@]}" "$exe" >"$out" 2>&1 </dev/null &
        ;;
    esac
    run_pid=$!
}

# Ready once SIGTERM is caught: from then on the program quits through its normal shutdown
# (the handler is installed after the application object, right before the window is
# made), while a SIGTERM any earlier would simply kill it.
wait_ready() {
    local pid=$1 conf=$2 out=$3 progdir=$4 i mask
    for ((i = 0; i < 300; i++)); do
        kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; fail "the program ended before its window was up"; }
        if [ -e "$progdir/config.json" ]; then
            kill -KILL "$pid" 2>/dev/null || true
            fail "config.json was written into the program directory $progdir"
        fi
        mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null || true)
        if [ -n "$mask" ] && (((0x$mask >> 14) & 1)) && [ -s "$conf" ]; then
            return 0
        fi
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    cat "$out" >&2
    fail "the program did not come up within 30 s (config: $conf)"
}

stop_program() {
    local pid=$1 out=$2 i status=0
    kill -TERM "$pid"
    for ((i = 0; i < 200; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        cat "$out" >&2
        fail "the program did not end within 20 s of SIGTERM"
    fi
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$out" >&2; fail "the program ended with status $status after SIGTERM"; }
}

# Two runs of the installed program $1 whose program directory is $2: the first must
# create config.json in the per-user directory, the second (with the log file switched
# on) must keep its log there too, and neither may leave anything in the program directory.
check_user_runs() {
    local exe=$1 progdir=$2 label=$3
    if [ "$runner" = none ]; then
        skip "$label: cannot run without write access here (no user, no mount namespace)"
        return
    fi
    if [ "$runner" = self ]; then
        chmod -R a-w "$progdir"
        read_only_dirs+=("$progdir")
    fi
    local home=$tmp/home-$label out=$tmp/out-$label.txt before after conf
    conf=$home/.config/korvel/config.json
    before=$(ls -lAR "$progdir")

    start_program "$exe" "$progdir" "$home" "$out"
    wait_ready "$run_pid" "$conf" "$out" "$progdir"
    sleep 1
    stop_program "$run_pid" "$out"
    [ -f "$conf" ] || fail "$label: no config.json in $home/.config/korvel"
    grep -q '"language"' "$conf" || fail "$label: $conf does not hold the settings: $(cat "$conf")"

    # Rewritten in place so the file keeps its owner.
    local text
    text=$(sed 's/"logger": false/"logger": true/' "$conf")
    grep -q '"logger": true' <<<"$text" || fail "$label: no \"logger\": false in $conf: $(cat "$conf")"
    printf '%s' "$text" >"$conf"

    start_program "$exe" "$progdir" "$home" "$out.2"
    wait_ready "$run_pid" "$conf" "$out.2" "$progdir"
    sleep 1
    stop_program "$run_pid" "$out.2"
    compgen -G "$home/.config/korvel/[0-9]*.txt" >/dev/null ||
        fail "$label: no log file in $home/.config/korvel: $(ls -A "$home/.config/korvel")"
    grep -q '"logger": true' "$conf" || fail "$label: the setting did not survive the run: $(cat "$conf")"

    after=$(ls -lAR "$progdir")
    [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2 || true
        fail "$label: the runs changed the program directory $progdir"; }
    ! grep -F "cannot write" "$out" "$out.2" || fail "$label: the program could not write its files"
    note "$label: config.json and the log went to ~/.config/korvel, the program directory stayed as installed"
}

setup_runner
note "running without write access to the program directory by: $runner"

# ---------------------------------------------------------------------------------------
# 1. cmake --install into a prefix.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
check_tree "$prefix" "cmake --install"
check_desktop_files "$prefix"
note "cmake --install: layout, link, icon size and desktop files are right"
check_user_runs "$prefix/bin/korvel" "$prefix/lib/korvel" prefix

# ---------------------------------------------------------------------------------------
# 2. The Debian package.
deb=
if ! have cpack || ! have dpkg-deb || ! have dpkg-shlibdeps; then
    skip "Debian package: cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) missing"
else
    # As users run it; cpack first brings the build up to date, which under the test
    # suite is a quick no-op.
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/cpack.log" 2>&1 ||
        { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; }
    deb=$tmp/deb/korvel_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || { ls -l "$tmp/deb" >&2; fail "no $deb"; }

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = korvel ] || fail "package name is '$(field Package)'"
    [ "$(field Version)" = "$version" ] || fail "package version '$(field Version)' is not the project's $version"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture '$(field Architecture)'"
    [ "$(field Section)" = comm ] || fail "section '$(field Section)'"
    field Maintainer | grep -Eq '^[^<]+ <[^>]+@[^>]+>$' || fail "maintainer '$(field Maintainer)' is not 'Name <address>'"
    [ -n "$(field Description | head -n1)" ] && [ "$(field Description | wc -l)" -gt 1 ] ||
        fail "description needs a summary and a long text: $(field Description)"
    # Only the shared-library scan finds these; without it Depends would be empty.
    depends=$(field Depends)
    for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libqcustomplot2.1-qt6; do
        grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    note "package: $(basename "$deb"), Depends: $depends"

    # Ownership and modes as dpkg will create them.
    listing=$(dpkg-deb -c "$deb")
    ! grep -v ' root/root ' <<<"$listing" || fail "files in the package not owned by root"
    grep -Eq '^-rwxr-xr-x .* \./usr/lib/korvel/korvel$' <<<"$listing" || fail "program mode: $(grep 'lib/korvel/korvel$' <<<"$listing")"
    grep -Eq '^lrwxrwxrwx .* \./usr/bin/korvel -> \.\./lib/korvel/korvel$' <<<"$listing" ||
        fail "no relative link /usr/bin/korvel: $(grep 'bin/korvel' <<<"$listing")"
    ! grep -E '^d' <<<"$listing" | grep -v '^drwxr-xr-x' || fail "directories that are not 0755"

    x=$tmp/extract
    dpkg-deb -x "$deb" "$x"
    [ -z "$(ls -A "$x" | grep -v '^usr$')" ] || fail "package installs outside /usr: $(ls -A "$x")"
    check_tree "$x/usr" "package"
    if have readelf; then
        ! readelf -S "$x/usr/lib/korvel/korvel" | grep -q '\.debug_info' || fail "the packaged program is not stripped"
    fi
    chmod 755 "$x"
    check_user_runs "$x/usr/bin/korvel" "$x/usr/lib/korvel" package
fi

# ---------------------------------------------------------------------------------------
# 3. dpkg -i into this system, only where that is wanted (a throwaway CI machine).
if [ "${KORVEL_TEST_DPKG:-0}" = 1 ] || { [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; }; then
    if [ -z "$deb" ]; then
        skip "dpkg -i: no package was built"
    elif [ "$(id -u)" -ne 0 ]; then
        fail "KORVEL_TEST_DPKG=1 needs root"
    elif dpkg-query -W -f='${Status}' korvel 2>/dev/null | grep -q "ok installed"; then
        skip "dpkg -i: a korvel package is already installed here; left as it is"
    elif [ -e /usr/lib/korvel ] || [ -e /usr/bin/korvel ]; then
        skip "dpkg -i: /usr/lib/korvel or /usr/bin/korvel exists without the package; left as it is"
    else
        dpkg_installed_by_us=1
        DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" </dev/null >"$tmp/dpkg.log" 2>&1 ||
            { cat "$tmp/dpkg.log" >&2; fail "dpkg -i failed"; }
        for f in /usr/bin/korvel /usr/lib/korvel/korvel /usr/lib/korvel/crc/crc.so /usr/lib/korvel/res/icon.png \
                 /usr/share/applications/korvel.desktop /usr/share/metainfo/io.korvel.Korvel.metainfo.xml; do
            dpkg -S "$f" >/dev/null 2>&1 || fail "dpkg does not know $f as the package's"
            [ -e "$f" ] || fail "$f missing after dpkg -i"
        done
        check_user_runs /usr/bin/korvel /usr/lib/korvel system
        DEBIAN_FRONTEND=noninteractive dpkg -r korvel </dev/null >"$tmp/dpkg.log" 2>&1 ||
            { cat "$tmp/dpkg.log" >&2; fail "dpkg -r failed"; }
        dpkg_installed_by_us=0
        for f in /usr/bin/korvel /usr/lib/korvel /usr/share/applications/korvel.desktop; do
            [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is still there after dpkg -r"
        done
        note "dpkg -i, a run of /usr/bin/korvel and dpkg -r leave the system as it was"
    fi
else
    note "dpkg -i not tried (set KORVEL_TEST_DPKG=1, as root, to install the package into this system)"
fi

if [ ${#skipped[@]} -gt 0 ]; then
    printf 'skipped: %s\n' "${skipped[@]}"
    exit 77
fi
echo "all install checks passed"
