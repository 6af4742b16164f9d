#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The screen another terminal emulator (tmux) draws from the same bytes, as JSON.

    screen_reference.py [--pyte] ROWS COLS FILE [OFFSET...]

FILE holds the bytes a program wrote to its terminal. They are played into a detached tmux
pane of ROWS x COLS running `cat` on a FIFO (its tty raw, so no byte is changed on the way),
up to each OFFSET in turn (default: the whole file), and each time the pane is read back with
`capture-pane -p -e -N`. Printed on stdout, a list with one screen per offset:

    [{"rows": [[[ch, fg, bg, flags], ...], ...],  one list of cells per screen row
      "used": [n, ...],                           cells tmux reported for each row
      "cursor": [row, col], "alt": bool}, ...]

ch is the cell's character ("" for the second cell of a wide character); fg and bg are "d"
(the default), an index "0".."255" or "#rrggbb"; flags holds b (bold), i (italic), u
(underline, any kind), k (blink), r (reverse), s (strike-through), h (concealed).

tmux leaves out the cells after the last one written in a row (also erased cells with a
background colour), so cells from `used` on are blanks whose attributes are unknown.
DEC line-drawing characters come from tmux as letters between SO and SI; they are mapped to
the Unicode characters a VT100 shows for them (U+2500...).
With --pyte the screens come from pyte (python3-pyte) instead, which has no alternate screen
and gives 256-colour indexes as RGB, for the few screens tmux gets wrong.
Exit status 2 when tmux is missing, 1 on other failures (with the reason on stderr).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata

# DEC Special Graphics, 0x60-0x7e, as xterm and libvterm show them.
DEC_GRAPHICS = dict(zip(
    "`abcdefghijklmnopqrstuvwxyz{|}~",
    "\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c\u2514"
    "\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264\u2265\u03c0"
    "\u2260\u00a3\u00b7"))

FLAG_OF_SGR = {1: "b", 3: "i", 4: "u", 5: "k", 7: "r", 8: "h", 9: "s", 21: "u"}
FLAGS_OFF = {22: "b", 23: "i", 24: "u", 25: "k", 27: "r", 28: "h", 29: "s"}


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = "d"
        self.bg = "d"
        self.flags = set()

    def apply(self, params):
        ps = [p for p in params.split(";")] if params else ["0"]
        i = 0
        while i < len(ps):
            raw = ps[i]
            # tmux writes underline styles as 4:n
            if ":" in raw:
                main, sub = raw.split(":", 1)
                if main == "4":
                    if sub == "0":
                        self.flags.discard("u")
                    else:
                        self.flags.add("u")
                i += 1
                continue
            p = int(raw) if raw else 0
            if p == 0:
                self.reset()
            elif p in FLAG_OF_SGR:
                self.flags.add(FLAG_OF_SGR[p])
            elif p in FLAGS_OFF:
                self.flags.discard(FLAGS_OFF[p])
                if p == 22:
                    self.flags.discard("b")
            elif 30 <= p <= 37:
                self.fg = str(p - 30)
            elif 40 <= p <= 47:
                self.bg = str(p - 40)
            elif 90 <= p <= 97:
                self.fg = str(p - 90 + 8)
            elif 100 <= p <= 107:
                self.bg = str(p - 100 + 8)
            elif p == 39:
                self.fg = "d"
            elif p == 49:
                self.bg = "d"
            elif p in (38, 48) and i + 1 < len(ps):
                if ps[i + 1] == "5" and i + 2 < len(ps):
                    colour = str(int(ps[i + 2]))
                    i += 2
                elif ps[i + 1] == "2" and i + 4 < len(ps):
                    colour = "#%02x%02x%02x" % tuple(int(x) for x in ps[i + 2:i + 5])
                    i += 4
                else:
                    colour = "d"
                    i += 1
                if p == 38:
                    self.fg = colour
                else:
                    self.bg = colour
            i += 1

    def cell(self, ch):
        return [ch, self.fg, self.bg, "".join(sorted(self.flags))]


def parse_capture(text, rows, cols):
    pen = Pen()
    screen = []
    used = []
    graphics = False
    lines = text.split("\n")
    for r in range(rows):
        line = lines[r] if r < len(lines) else ""
        cells = []
        i = 0
        while i < len(line):
            c = line[i]
            if c == "\x1b":
                m = re.match(r"\x1b\[([0-9;:]*)m", line[i:])
                if not m:
                    raise ValueError(f"row {r}: unexpected escape {line[i:i + 12]!r}")
                pen.apply(m.group(1))
                i += m.end()
                continue
            if c == "\x0e":
                graphics = True
            elif c == "\x0f":
                graphics = False
            else:
                if graphics:
                    c = DEC_GRAPHICS.get(c, c)
                if unicodedata.combining(c) and cells:
                    cells[-1][0] += c
                else:
                    cells.append(pen.cell(c))
                    if unicodedata.east_asian_width(c) in ("W", "F"):
                        cells.append(pen.cell(""))
            i += 1
        used.append(min(len(cells), cols))
        cells = cells[:cols]
        while len(cells) < cols:
            cells.append([" ", "d", "d", ""])
        screen.append(cells)
    return screen, used


def tmux(sock, *args, check=True, conf=None):
    env = dict(os.environ)
    env.pop("TMUX", None)
    r = subprocess.run(["tmux", *(["-f", conf] if conf else []), "-S", sock, *args], capture_output=True, env=env, timeout=20)
    if check and r.returncode != 0:
        raise RuntimeError(f"tmux {' '.join(args)}: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout.decode("utf-8", errors="replace")


def reference(data, rows, cols, offsets):
    """The screens after data[:offset] for each offset (ascending), from one tmux pane fed
    through a FIFO piece by piece."""
    work = tempfile.mkdtemp(prefix="korvel-ref.")
    sock = os.path.join(work, "sock")
    fifo = os.path.join(work, "in")
    os.mkfifo(fifo)
    screens = []
    try:
        conf = os.path.join(work, "conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g history-limit 0\n")
        tmux(sock, "new-session", "-d", "-x", str(cols), "-y", str(rows),
             f"stty raw -echo; exec cat '{fifo}'", conf=conf)
        info = tmux(sock, "display", "-p", "#{pane_width}x#{pane_height}").strip()
        if info != f"{cols}x{rows}":
            raise RuntimeError(f"the tmux pane is {info}, not {cols}x{rows}")
        with open(fifo, "wb", buffering=0) as pipe:
            done = 0
            for n, offset in enumerate(offsets):
                # The title set after the piece tells when tmux has taken all of it.
                marker = f"korvel-ref-{os.getpid()}-{n}"
                pipe.write(data[done:offset] + b"\x1b]2;" + marker.encode() + b"\x07")
                done = offset
                deadline = time.monotonic() + 20
                while tmux(sock, "display", "-p", "#{pane_title}").strip() != marker:
                    if time.monotonic() > deadline:
                        raise RuntimeError(f"tmux did not take the bytes up to {offset} within 20 s")
                    time.sleep(0.01)
                captured = tmux(sock, "capture-pane", "-p", "-e", "-N")
                cur = tmux(sock, "display", "-p", "#{cursor_y} #{cursor_x} #{alternate_on}").split()
                screen, used = parse_capture(captured, rows, cols)
                screens.append({"rows": screen, "used": used, "cursor": [int(cur[0]), int(cur[1])],
                                "alt": cur[2] == "1"})
        return screens
    finally:
        tmux(sock, "kill-server", check=False)
        shutil.rmtree(work, ignore_errors=True)


PYTE_COLOURS = {name: str(i) for i, name in enumerate(
    ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"])}


def pyte_colour(c):
    if c == "default":
        return "d"
    if c in PYTE_COLOURS:
        return PYTE_COLOURS[c]
    if c.startswith("bright") and c[6:] in PYTE_COLOURS:
        return str(int(PYTE_COLOURS[c[6:]]) + 8)
    return "#" + c.lower()  # 256-colour indexes come back as RGB too


def pyte_reference(data, rows, cols, offsets):
    """The same from pyte (no alternate screen; 256-colour indexes given as RGB)."""
    import pyte
    screen = pyte.Screen(cols, rows)
    stream = pyte.ByteStream(screen)
    screens = []
    done = 0
    for offset in offsets:
        stream.feed(data[done:offset])
        done = offset
        cells = []
        for y in range(rows):
            row = []
            for x in range(cols):
                ch = screen.buffer[y][x]
                flags = "".join(sorted(letter for letter, on in (
                    ("b", ch.bold), ("i", ch.italics), ("u", ch.underscore), ("r", ch.reverse),
                    ("s", ch.strikethrough)) if on))
                row.append([ch.data, pyte_colour(ch.fg), pyte_colour(ch.bg), flags])
            cells.append(row)
        screens.append({"rows": cells, "used": [cols] * rows, "cursor": [screen.cursor.y, screen.cursor.x],
                        "alt": False})
    return screens


def main():
    args = sys.argv[1:]
    engine = "tmux"
    if args[:1] == ["--pyte"]:
        engine = "pyte"
        args = args[1:]
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 1
    if engine == "tmux" and shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return 2
    rows, cols = int(args[0]), int(args[1])
    with open(args[2], "rb") as f:
        data = f.read()
    offsets = [int(a) for a in args[3:]] or [len(data)]
    if offsets != sorted(offsets) or offsets[-1] > len(data):
        print("offsets must ascend and lie within the file", file=sys.stderr)
        return 1
    try:
        out = (reference if engine == "tmux" else pyte_reference)(data, rows, cols, offsets)
    except Exception as e:
        print(f"screen_reference: {e}", file=sys.stderr)
        return 1
    json.dump(out, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
