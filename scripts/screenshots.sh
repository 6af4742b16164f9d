#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the screenshots shown in README.md: the main window in English and Chinese, with the
# ready-made light and dark themes, plus the settings dialog. Builds nothing; give it a built
# program directory (the one holding the korvel executable, res/ and qss/).
#   bash scripts/screenshots.sh [program-dir] [output-dir] [all]
# With "all", the style sheet themes elegant_dark, macos and manjaro are shot as well.
# Needs Xvfb, xdotool and ImageMagick's import; trayer is used when installed, so the
# close-action row of the settings dialog shows as it does on a desktop with a tray.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program_dir=$(cd "${1:-$root/build/korvel}" && pwd)
out_dir=${2:-$root/docs}
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
done
[ -x "$program_dir/korvel" ] || { echo "no korvel executable in $program_dir" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x860x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
if command -v trayer >/dev/null; then
    trayer --edge top --align right --widthtype request --height 20 >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi

# Sample content so the panels are not empty: a standard send text and a few command rows.
config_for() {
    local language=$1 theme=$2
    printf '%s' '{"language": "'"$language"'", "theme": "'"$theme"'", "logger": false, "autosave_path": ".", '\
'"data_save_path": ".", "com_baud": "115200", "multiple_send_nums": 4, '\
'"multiple_send": [{"uid": "1", "send": true, "hex_send": false, "input": "AT", "tip": "ping", "newline": true}, '\
'{"uid": "2", "send": true, "hex_send": false, "input": "AT+GMR", "tip": "firmware version", "newline": true}, '\
'{"uid": "3", "send": false, "hex_send": true, "input": "55 AA 01 00 FF", "tip": "status frame", "newline": false}, '\
'{"uid": "4", "send": false, "hex_send": false, "input": "", "tip": "", "newline": false}], '\
'"file_send_path": ".", "stand_send_text": "AT+CWMODE=1", "stand_send_hex": false, "encoding_format": "utf-8", '\
'"recv_buffer_max_bytes": 102400, "font": "", "font_size": 0, "close_action": 1}'
}

# shot NAME LANGUAGE THEME [settings]
shot() {
    local name=$1 language=$2 theme=$3 what=${4:-window}
    local dir="$work/$name"
    cp -r "$program_dir" "$dir"
    config_for "$language" "$theme" >"$dir/config.json"
    "$dir/korvel" >/dev/null 2>&1 &
    local pid=$!
    local win
    win=$(xdotool search --sync --onlyvisible --name '^Korvel v0.1$' | head -n1)
    sleep 2.5 # past the first tick of the clock
    local target=$win
    if [ "$what" = settings ]; then
        eval "$(xdotool getwindowgeometry --shell "$win")"
        xdotool mousemove --window "$win" 35 $((HEIGHT - 17)) click 1
        local title='Settings'
        [ "$language" = English ] || title='设置'
        target=$(xdotool search --sync --onlyvisible --name "^$title\$" | head -n1)
        sleep 1
    fi
    eval "$(xdotool getwindowgeometry --shell "$target")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/screenshot-$name.png"
    echo "$out_dir/screenshot-$name.png"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

shot en-light English qdss_light
shot zh-light 简体中文 qdss_light
shot en-dark English qdss_dark
shot zh-dark 简体中文 qdss_dark
shot en-settings English qdss_light settings
shot zh-dark-settings 简体中文 qdss_dark settings
if [ "${3:-}" = all ]; then
    shot en-elegant_dark English elegant_dark
    shot en-macos English macos
    shot zh-manjaro 简体中文 manjaro
    shot en-macos-settings English macos settings
    shot en-manjaro-settings English manjaro settings
fi
