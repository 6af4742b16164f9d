# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real Korvel executable driven like a person would, against a scripted device on a
pseudo-terminal, in two runs of the program.

The first run goes from start to Exit: receiving with time stamps and auto-save, auto-save
switched off and armed again with a second file, the port opened through a link with Reconnect
ticked while the device goes away and comes back, Find (Ctrl+F) in the received text, the View menu, standard,
multiple and XMODEM file sends, a timed send into a device that stops reading and then Close, a
standard send that is then turned into hex, hiding to the tray and Exit from the tray menu. The
second run first sends the standard text it restored (hex, as the first run left it: the device
must get the bytes the hex stands for), then arms auto-save, lets the device flood it and ends
with kill -9: the file must hold what the device sent up to about the last second.

Run through run_e2e.sh, which provides the X server, the tray host and the AT-SPI bus.
usage: drive.py <program-dir>
"""

import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import struct
import sys
import termios
import threading
import time
import traceback
import tty

import ui
from ui import Failure, wait_for

TITLE = "Korvel v0.1"
# Non-ASCII on purpose: what goes out must be the configured encoding (utf-8), and the
# stored text comes back through the config file's \u escapes.
STAND_TEXT = "std send: 12345 \u00b5V ok"
ROW_TEXT = "multi row zero <AT+GMR>"
# Typed and sent as text, then shown as hex by ticking Hex Send; the next run must send the
# same bytes again, not the bytes of the hex digits.
HEX_ROUND_TRIP = b"hello"
HEX_ROUND_TRIP_SHOWN = "68 65 6c 6c 6f"
DEVICE_LINES = [f"device line {i}: temperature={20 + i}.{i}C\r\n" for i in range(1, 6)]
# What the device sends after auto-save is armed again with a second file.
LATER_LINES = [f"later line {i}: pressure={1000 + i} hPa\r\n" for i in range(1, 4)]
# Around an unplug with Reconnect ticked; FIND_WORD is in these two lines and nowhere else.
FIND_WORD = "zephyr"
# Two values a line for the plot, in the key=value form.
PLOT_LINES = [f"t={20 + i}.5 v={3300 + 10 * i}\r\n" for i in range(4)]
GAP_LINES = [f"{FIND_WORD} {when} the gap: humidity={h}%\r\n" for when, h in (("before", 41), ("after", 42))]
MARK_RE = r"\n--- device (?:lost|back) [^\n]*? ---\n"
# A timed send into a device that reads nothing: numbered pieces, so that what reaches the
# device shows whether the sends came out whole and in order. 2 KB every 10 ms fills the
# pseudo-terminal's buffer (some 64 KB) within a second; from then on every write blocks.
STALL_TEXT = "".join(f"<timed {i:03d}>" for i in range(200))
STALL_PERIOD_MS = 10
# How long after Close bytes may still come out of the line's buffer: only what the kernel
# already held when the port closed, which the device reads at once.
CLOSE_GRACE_S = 1.0
# After a kill -9 the auto-save file may lack what the device sent in about the last second
# (the program writes pending text within half a second; the rest is margin for a busy machine).
KILL_LOSS_BUDGET_S = 1.0


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def expected_xmodem_blocks(data, size=128):
    out = bytearray()
    for n, at in enumerate(range(0, len(data), size), start=1):
        piece = data[at:at + size].ljust(size, b"\x1a")
        out += bytes([0x01, n & 0xFF, 0xFF - (n & 0xFF)]) + piece + crc16_xmodem(piece).to_bytes(2, "big")
    return bytes(out)


def stamped_chunks(path):
    """The chunks of a time-stamped auto-save file, each without its stamp (the lines that mark a
    lost and a returned device left out)."""
    with open(path, "rb") as f:
        saved = re.sub(MARK_RE, "", f.read().decode("utf-8"))
    stamp = r"\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: "
    pieces = re.split(f"({stamp})", saved)
    # pieces: text before the first stamp, then stamp, chunk, stamp, chunk, ...
    if pieces[0] != "":
        raise Failure(f"{os.path.basename(path)!r} starts without a time stamp: {saved[:200]!r}")
    return pieces[2::2]


class Device:
    """The far end of the serial line: the master side of a pseudo-terminal pair."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        # Raw on both ends, so that no byte is changed or echoed on the way.
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.relayed = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None

    def start_reading(self):
        self.stop_reading()  # a relay, if one runs, ends here
        self._stop.clear()
        self._thread = threading.Thread(target=self._read_loop, daemon=True)
        self._thread.start()

    def stop_reading(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)
            self._thread = None

    def _read_loop(self):
        while not self._stop.is_set():
            r, _, _ = select.select([self.master], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.05)  # EIO while no one holds the slave open
                continue
            with self._lock:
                self.received += data

    def relay_to(self, peer):
        """Connects the program's line to another terminal, for a peer program such as rx.

        A real line takes time to carry every byte; a pseudo-terminal takes none. rx answers
        a block and then discards its unread input, so on a line without delay the next block,
        sent the moment the answer arrives, can be discarded with it. Holding the program's
        bytes back for a moment after each answer gives the line that delay."""
        self.stop_reading()
        self._stop.clear()
        self._thread = threading.Thread(target=self._relay_loop, args=(peer,), daemon=True)
        self._thread.start()

    def _relay_loop(self, peer, hold=0.03):
        held = bytearray()
        last_answer = 0.0
        while not self._stop.is_set():
            wait = 0.05
            if held:
                wait = max(0.0, last_answer + hold - time.monotonic())
            r, _, _ = select.select([self.master, peer], [], [], wait)
            if peer in r:
                try:
                    data = os.read(peer, 4096)
                except OSError:
                    data = b""
                if data:
                    os.write(self.master, data)
                    last_answer = time.monotonic()
            if self.master in r:
                try:
                    held += os.read(self.master, 4096)
                except OSError:
                    pass
            if held and time.monotonic() >= last_answer + hold:
                os.write(peer, held)
                with self._lock:
                    self.relayed += held
                held.clear()

    def unplug(self):
        """The device goes away: both ends of its pseudo-terminal close."""
        self.stop_reading()
        os.close(self.master)
        os.close(self.slave)

    def take(self):
        with self._lock:
            data = bytes(self.received)
            self.received.clear()
            return data

    def peek(self):
        with self._lock:
            return bytes(self.received)

    def send(self, data):
        os.write(self.master, data)

    def send_within(self, data, timeout):
        """Writes what the line takes within timeout; returns how many bytes that was. A program
        that stopped reading (or was killed) must not leave the driver blocked in a write."""
        done = 0
        deadline = time.monotonic() + timeout
        while done < len(data):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            _, w, _ = select.select([], [self.master], [], left)
            if not w:
                break
            done += os.write(self.master, data[done:done + 4096])
        return done

    def waiting(self):
        """Bytes the program wrote that the device has not read yet (the line's input side)."""
        return struct.unpack("i", fcntl.ioctl(self.master, termios.FIONREAD, b"\0\0\0\0"))[0]

    def drain(self, seconds):
        """Reads everything that arrives for seconds; returns [(time read, bytes)]. Only while
        the reading thread is stopped."""
        pieces = []
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return pieces
            r, _, _ = select.select([self.master], [], [], min(left, 0.05))
            if r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if data:
                    pieces.append((time.monotonic(), data))


class Run:
    def __init__(self, prog_src):
        self.work = os.environ.get("KORVEL_E2E_WORK") or os.path.abspath("korvel-e2e-work")
        os.makedirs(self.work, exist_ok=True)
        self.prog_dir = os.path.join(self.work, "program")
        self.prog_src = prog_src
        self.proc = None
        self.app = None
        self.device = Device()
        self.stderr_path = os.path.join(self.work, "korvel.stderr")
        self.autosave_path = os.path.join(self.work, "received log.txt")
        self.second_autosave_path = os.path.join(self.work, "received later.txt")
        self.flood_autosave_path = os.path.join(self.work, "flood log.txt")
        # The port by a path of its own, so that the device behind it can go and come back.
        self.port_link = os.path.join(self.work, "ttyKORVEL")
        self.send_file = os.path.join(self.work, "firmware.bin")
        self.rx_file = os.path.join(self.work, "rx-received.bin")
        self.rx_log = os.path.join(self.work, "rx.log")
        self.sent_device_lines = []
        self.std_bytes = b""
        self.row_bytes = b""
        self.after_xmodem = b""
        self.later_lines = []
        self.last_stand_text = ""
        self.last_stand_hex = False
        self.first_run_ended = False

    # ---- set-up ----------------------------------------------------------------------------

    def lay_out_program(self):
        shutil.copytree(self.prog_src, self.prog_dir, ignore=shutil.ignore_patterns("config.json*", "*.txt"))
        # All sixteen keys, in the program's own one-line form; English texts, and closing the
        # window hides it in the tray.
        cfg = {
            "language": "English", "theme": "", "logger": False, "autosave_path": ".",
            "data_save_path": ".", "com_baud": "115200", "multiple_send_nums": 4, "multiple_send": [],
            "file_send_path": ".", "stand_send_text": "", "stand_send_hex": False,
            "encoding_format": "utf-8", "recv_buffer_max_bytes": 102400, "font": "", "font_size": 0,
            "close_action": 0,
        }
        self.stored_keys = list(cfg)
        with open(os.path.join(self.prog_dir, "config.json"), "w") as f:
            f.write(json.dumps(cfg))
        # Bytes that are not a multiple of the block size, so the last block needs filling.
        data = bytes((i * 37 + (i >> 7) * 11) % 256 for i in range(3000))
        with open(self.send_file, "wb") as f:
            f.write(data)

    def start_program(self, output_name="korvel.stderr"):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        env.pop("QT_ACCESSIBILITY", None)
        self.stderr_path = os.path.join(self.work, output_name)
        self.stderr = open(self.stderr_path, "w")
        self.proc = subprocess.Popen([os.path.join(self.prog_dir, "korvel")], cwd=self.prog_dir, env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=self.stderr,
                                     pass_fds=())
        log(f"started korvel, pid {self.proc.pid}")
        def registered():
            if self.proc.poll() is not None:
                raise Failure(f"the program ended at start with status {self.proc.returncode}")
            return ui.application("korvel", self.proc.pid)
        self.app = wait_for("the program on the accessibility bus", registered, timeout=30)
        self.window = ui.must_find("the main window", self.app, role="filler", name=TITLE, timeout=20)
        self.open_btn = ui.must_find("the Open button", self.window, role="push button", name="Open")

    # ---- widgets ---------------------------------------------------------------------------

    def side_bar(self):
        return ui.find(self.window, role="filler",
                       pred=lambda n: any(c.getRoleName() == "label" and c.name == "Port Select"
                                          for c in ui.children(n)))

    def receive_view(self):
        # The only multi-line text in the main window's view column: it sits in the stack that
        # swaps it for the terminal screen, beside the find bar's single-line field.
        for c in ui.children(self.window):
            for n in [c] + ui.children(c):
                if n.getRoleName() == "text" and n.getState().contains(ui.pyatspi.STATE_MULTI_LINE):
                    return n
        raise Failure("no receive view")

    def page(self, index):
        # The tab widget's stack of pages, not the one that swaps the receive view for the
        # terminal screen: the one beside the tab bar.
        pane = ui.find(self.window, role="layered pane",
                       pred=lambda n: any(c.getRoleName() == "page tab list"
                                          for c in ui.children(n.parent)))
        if pane is None:
            raise Failure("no tab pages")
        return ui.children(pane)[index]

    def select_tab(self, name, index):
        tab = ui.must_find(f"the tab {name}", self.window, role="page tab", name=name)
        ui.press(tab)
        wait_for(f"the {name} page to show", lambda: ui.is_showing(self.page(index)))

    def check(self, box):
        # A mouse click: the accessibility Toggle action only flips the state and emits no
        # clicked(), which is what the program listens to.
        if not ui.is_checked(box):
            ui.click(box)
        wait_for(f"{ui.describe(box)} to be ticked", lambda: ui.is_checked(box), timeout=5)

    # ---- the steps ---------------------------------------------------------------------------

    def open_port(self, path=None):
        path = path or self.device.path
        combo = ui.must_find("the port combo box", self.side_bar(), role="combo box",
                             pred=lambda n: ui.find(n, role="text") is not None)
        field = ui.find(combo, role="text")
        ui.set_text(field, path)
        wait_for("the typed port", lambda: ui.text_of(field) == path)
        ui.press(self.open_btn)
        wait_for("the Open button to become Close",
                 lambda: ui.find(self.side_bar(), role="push button", name="Close"))
        log(f"port {path} open")

    def answer_file_dialog(self, title, path, button):
        dialog = ui.must_find(f"the dialog {title!r}", self.app, role="dialog", name=title, showing=True)
        name_field = (ui.find(dialog, role="text", name="File name:", showing=True)
                      or ui.find(dialog, role="text", name="Directory:", showing=True))
        if name_field is None:
            # Without the label's name: the one single-line, editable field not inside a combo box.
            name_field = ui.find(dialog, role="text", showing=True,
                                 pred=lambda n: n.getParent().getRoleName() != "combo box"
                                 and n.getState().contains(ui.pyatspi.STATE_SINGLE_LINE))
        if name_field is None:
            raise Failure(f"no file name field in {title!r}")
        ui.set_text(name_field, path)
        wait_for("the typed file name", lambda: ui.text_of(name_field) == path)
        ok = ui.must_find(f"the {button} button", dialog, role="push button", name=button, showing=True)
        wait_for(f"{button} to be enabled", lambda: ui.is_enabled(ok))
        ui.press(ok)
        wait_for(f"the dialog {title!r} to close",
                 lambda: ui.find(self.app, role="dialog", name=title, showing=True) is None)

    def receive_with_timestamps_and_autosave(self):
        bar = self.side_bar()
        stamp = ui.must_find("Time Stamp", bar, role="check box", name="Time Stamp")
        self.check(stamp)
        gap_field = [c for c in ui.children(bar) if c.getRoleName() == "text"][0]
        wait_for("the default gap of 10 ms", lambda: ui.text_of(gap_field) == "10", timeout=5)

        auto = ui.must_find("Auto Save", bar, role="check box", name="Auto Save")
        ui.click(auto)
        self.answer_file_dialog("Save Data", self.autosave_path, "Save")
        wait_for("Auto Save to stay ticked", lambda: ui.is_checked(auto), timeout=5)
        log("time stamps and auto-save on")

        view = self.receive_view()
        for line in DEVICE_LINES:
            self.device.send(line.encode())
            self.sent_device_lines.append(line)
            time.sleep(0.3)
        stamp_re = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}: "

        def all_shown():
            text = ui.text_of(view)
            return all(re.search(stamp_re + re.escape(l.strip()), text) for l in DEVICE_LINES)
        wait_for("every device line, each after a time stamp, in the receive view", all_shown)
        log("device lines shown with time stamps")

    def auto_save_box(self):
        return ui.find(self.app, showing=True, name="Successfully Save Data!",
                       pred=lambda n: n.getRoleName() in ("alert", "dialog"))

    def switch_auto_save_to_second_file(self):
        """Auto Save off (the box says the file is saved), then on again with another file: the
        first file ends with what came before, the second holds what came after."""
        bar = self.side_bar()
        auto = ui.must_find("Auto Save", bar, role="check box", name="Auto Save")
        ui.click(auto)
        box = wait_for("the 'Successfully Save Data!' box", self.auto_save_box)
        # The box is only shown once the file is whole.
        chunks = stamped_chunks(self.autosave_path)
        if chunks != self.sent_device_lines:
            raise Failure(f"while 'Successfully Save Data!' shows, the auto-save file holds {chunks!r}, "
                          f"expected {self.sent_device_lines!r}")
        ui.press(ui.must_find("OK in the box", box, role="push button", name="OK"))
        wait_for("the box to close", lambda: self.auto_save_box() is None)
        wait_for("Auto Save to be off", lambda: not ui.is_checked(auto), timeout=5)
        log("auto-save off; the box showed with the file complete")

        ui.click(auto)
        self.answer_file_dialog("Save Data", self.second_autosave_path, "Save")
        wait_for("Auto Save to stay ticked", lambda: ui.is_checked(auto), timeout=5)
        view = self.receive_view()
        for line in LATER_LINES:
            self.device.send(line.encode())
            self.later_lines.append(line)
            time.sleep(0.3)
        wait_for("the later lines in the receive view",
                 lambda: all(l.strip() in ui.text_of(view) for l in LATER_LINES))
        log("auto-save armed again with a second file; later lines shown")

    def reconnect_across_unplug(self):
        """Reconnect ticked, the port open through a link to the device and auto-save armed: the
        device sends a line and goes away, the open button waits; a new device appears under the
        same path, the port opens again by itself and its next line arrives. The view and the
        auto-save file hold both lines with the marks of the loss and the return between them."""
        bar = self.side_bar()
        ui.press(ui.must_find("the Close button", bar, role="push button", name="Close"))
        wait_for("the port to close", lambda: ui.find(self.side_bar(), role="push button", name="Open"))
        os.symlink(self.device.path, self.port_link)
        self.open_port(self.port_link)
        self.check(ui.must_find("Reconnect", bar, role="check box", name="Reconnect"))
        view = self.receive_view()
        before, after = GAP_LINES

        self.device.send(before.encode())
        self.later_lines.append(before)
        wait_for("the line before the gap in the receive view", lambda: before.strip() in ui.text_of(view))
        self.device.unplug()
        os.unlink(self.port_link)
        wait_for("the open button to show 'Waiting...'",
                 lambda: ui.find(self.side_bar(), role="push button", name="Waiting..."))
        wait_for("'--- device lost' in the receive view", lambda: "--- device lost " in ui.text_of(view))
        log("device gone; the port waits for it")

        self.device = Device()
        self.device.start_reading()
        os.symlink(self.device.path, self.port_link)
        wait_for("the open button to show Close again",
                 lambda: ui.find(self.side_bar(), role="push button", name="Close"), timeout=10)
        wait_for("'--- device back' in the receive view", lambda: "--- device back " in ui.text_of(view))
        self.device.send(after.encode())
        self.later_lines.append(after)
        wait_for("the line after the gap in the receive view", lambda: after.strip() in ui.text_of(view))
        text = ui.text_of(view)
        order = [text.find(before.strip()), text.find("--- device lost "), text.find("--- device back "),
                 text.find(after.strip())]
        if -1 in order or order != sorted(order):
            raise Failure(f"the receive view does not hold the line before the gap, '--- device lost', "
                          f"'--- device back' and the line after it in that order: {text[-600:]!r}")
        log(f"device back under {self.port_link}; the port opened again by itself")

    def find_in_received_text(self):
        """Ctrl+F opens the find bar; a word that the view holds twice counts two matches, Enter
        goes to the next one and Escape closes the bar."""
        wins = ui.windows("--onlyvisible", "--name", f"^{re.escape(TITLE)}$")
        if len(wins) != 1:
            raise Failure(f"expected one window titled {TITLE!r}, found {wins}")
        ui.xdotool("windowfocus", "--sync", wins[0])
        ui.click(self.receive_view())
        ui.xdotool("key", "ctrl+f")

        def find_bar():
            # The row with Next and Match case beside the field.
            return ui.find(self.window, role="filler", showing=True,
                           pred=lambda n: any(c.getRoleName() == "check box" and c.name == "Match case"
                                              for c in ui.children(n)))

        def field():
            bar = find_bar()
            box = bar and ui.find(bar, role="text", showing=True)
            return box if box and ui.states(box).contains(ui.pyatspi.STATE_FOCUSED) else None
        box = wait_for("the find field to show with the focus", field, timeout=5)
        ui.xdotool("type", "--delay", "50", FIND_WORD)
        wait_for(f"{FIND_WORD!r} in the find field", lambda: ui.text_of(box) == FIND_WORD, timeout=5)

        bar = find_bar()

        def count():
            label = ui.find(bar, role="label", showing=True)
            shown = label and (label.name or ui.text_of(label))
            return shown if shown and re.fullmatch(r"\d+ of \d+|Matches: \d+", shown) else None
        first = wait_for("the match count", count, timeout=5)
        if first not in ("1 of 2", "Matches: 2"):
            raise Failure(f"the find bar counts {first!r} for {FIND_WORD!r}, expected '1 of 2' or 'Matches: 2'")
        ui.xdotool("key", "Return")
        wanted = "2 of 2" if first == "1 of 2" else "1 of 2"
        wait_for(f"the count to show {wanted!r} after Enter", lambda: count() == wanted, timeout=5)
        ui.xdotool("key", "Escape")
        wait_for("the find bar to close", lambda: not ui.is_showing(box), timeout=5)
        log(f"find: {first!r} for {FIND_WORD!r}, {wanted!r} after Enter, closed by Escape")

    def display_options_through_the_view_button(self):
        """The receive view's display options without its right-click menu: the side bar's View
        button is on the bus, a click opens its menu of checkable entries, Escape closes it."""
        button = ui.must_find("the View button", self.side_bar(), role="push button", name="View")
        watch = ui.PopupWatch()
        try:
            ui.click(button)
            menu = watch.wait(5)
            if menu is None:
                raise Failure("the View button's menu did not open")
            entry = ui.must_find("Show Control Characters in the View menu", menu, role="menu item",
                                 name="Show Control Characters", showing=True, timeout=5)
            if ui.is_checked(entry):
                raise Failure("Show Control Characters is ticked in the View menu, though it is off")
        finally:
            watch.close()
        ui.xdotool("key", "Escape")
        wait_for("the View menu to close", lambda: not ui.is_showing(menu), timeout=5)
        log("View button: its menu lists the display options, closed by Escape")

    def standard_send(self):
        self.select_tab("Standard", 0)
        page = self.page(0)
        edit = ui.must_find("the standard send input", page, role="text", showing=True)
        ui.set_text(edit, STAND_TEXT)
        wait_for("the typed standard text", lambda: ui.text_of(edit) == STAND_TEXT)
        ui.press(ui.must_find("Send", page, role="push button", name="Send"))
        self.last_stand_text = STAND_TEXT
        self.std_bytes = STAND_TEXT.encode("utf-8")
        wait_for("the device to read the standard text",
                 lambda: len(self.device.peek()) >= len(self.std_bytes))
        time.sleep(0.3)  # anything sent after the text shows up as well
        got = self.device.take()
        if got != self.std_bytes:
            raise Failure(f"device read {got!r} for the standard send, expected {self.std_bytes!r}")
        log("standard send arrived")

    def multiple_send(self):
        self.select_tab("Multiple", 1)
        page = self.page(1)
        row0 = ui.must_find("row 0", page, role="filler",
                            pred=lambda n: any(c.getRoleName() == "push button" and c.name == "0"
                                               for c in ui.children(n)))
        content = [c for c in ui.children(row0) if c.getRoleName() == "text"][0]
        ui.set_text(content, ROW_TEXT)
        wait_for("the typed row text", lambda: ui.text_of(content) == ROW_TEXT)
        ui.press(ui.find(row0, role="push button", name="0"))
        self.row_bytes = ROW_TEXT.encode("utf-8")
        wait_for("the device to read the row text",
                 lambda: len(self.device.peek()) >= len(self.row_bytes))
        time.sleep(0.3)  # anything sent after the row shows up as well
        got = self.device.take()
        if got != self.row_bytes:
            raise Failure(f"device read {got!r} for row 0, expected {self.row_bytes!r}")
        log("multiple send row 0 arrived")

    def file_send_xmodem(self):
        self.select_tab("File", 2)
        page = self.page(2)
        texts = [c for c in ui.children(page) if c.getRoleName() == "text"]
        panel_text, path_field = texts[0], texts[1]
        ui.set_text(path_field, self.send_file)
        wait_for("the file path", lambda: ui.text_of(path_field) == self.send_file)

        mode = ui.must_find("the send mode", page, role="combo box")
        self.choose(mode, "xmodem")
        texts = [c for c in ui.children(page) if c.getRoleName() == "text"]
        timeout_field = texts[3]
        wait_for("the Timeout field to be enabled", lambda: ui.is_enabled(timeout_field), timeout=5)
        ui.set_text(timeout_field, "5")
        wait_for("Timeout 5", lambda: ui.text_of(timeout_field) == "5")

        leftover = self.device.take()
        if leftover:
            raise Failure(f"device read unexpected bytes before the file send: {leftover!r}")
        send = [b for b in ui.find_all(page, role="push button", name="Send")][0]
        ui.press(send)
        wait_for("the start sequence", lambda: "Begin start sequence" in ui.text_of(panel_text), timeout=10)
        # rx gets a terminal of its own, joined to the program's line by the device.
        rx_master, rx_slave = os.openpty()
        tty.setraw(rx_master)
        tty.setraw(rx_slave)
        self.device.relay_to(rx_master)
        with open(self.rx_log, "w") as rx_log:
            # A bare file name: rx refuses absolute paths as a security violation.
            rx = subprocess.Popen(["rx", "-c", "-b", os.path.basename(self.rx_file)], cwd=self.work,
                                  stdin=rx_slave, stdout=rx_slave, stderr=rx_log)
        log(f"rx started, pid {rx.pid}")
        try:
            rc = rx.wait(60)
        except subprocess.TimeoutExpired:
            rx.kill()
            rx.wait()
            raise Failure("rx did not finish within 60 s; panel: " + ui.text_of(panel_text))
        with open(self.rx_log) as f:
            rx_out = f.read()
        if rc != 0:
            raise Failure(f"rx exit status {rc}\nrx log:\n{rx_out}\npanel:\n{ui.text_of(panel_text)}")

        def finished():
            t = ui.text_of(panel_text)
            return re.search(r"Transmission successful|send error|aborting|[Cc]ancel", t) and ui.is_enabled(send)
        wait_for("the file send panel to finish", finished, timeout=30)
        panel = ui.text_of(panel_text)
        self.device.start_reading()  # ends the relay before its terminal goes away
        os.close(rx_master)
        os.close(rx_slave)
        time.sleep(0.3)
        self.after_xmodem = self.device.take()
        last = panel.strip().splitlines()[-1] if panel.strip() else ""
        log(f"rx exit status {rc}; the panel ends with {last!r}")
        if "Transmission successful" not in panel:
            # rx may take its last ACK with it when it exits; then the sender's EOT times out.
            if not re.search(r"sending EOT, awaiting ACK\s*\n.*(timeout|expected ACK)", panel, re.S):
                raise Failure(f"the panel reports a failure before the end of the file:\n{panel}")
            log("rx's final ACK was lost on its exit (the panel timed out after the EOT)")
        with open(self.send_file, "rb") as f:
            sent = f.read()
        with open(self.rx_file, "rb") as f:
            got = f.read()
        if got[:len(sent)] != sent or got[len(sent):] != b"\x1a" * (len(got) - len(sent)):
            raise Failure(f"rx's file ({len(got)} bytes) is not the sent file ({len(sent)} bytes) + 0x1A fill")
        if len(got) % 128 != 0:
            raise Failure(f"rx's file has {len(got)} bytes, not whole blocks")
        # What went over the line: each block once, in order, with its CRC, then the EOT.
        # After a lost final ACK the sender gives up on the EOT with CANs, which rx no longer hears.
        blocks = expected_xmodem_blocks(sent)
        traffic = bytes(self.device.relayed)
        tail = traffic[len(blocks):]
        ending = rb"\x04+" if "Transmission successful" in panel else rb"\x04+\x18*"
        if not traffic.startswith(blocks) or not re.fullmatch(ending, tail):
            raise Failure(f"the program's XMODEM traffic ({len(traffic)} bytes) is not the {len(blocks) // 133} "
                          f"blocks and an EOT; after the blocks: {tail[:64]!r}")
        log(f"XMODEM: rx received {len(got)} bytes = {len(sent)} + {len(got) - len(sent)} fill")

    def file_send_ymodem(self):
        """Two files picked together in the Open File dialog go by YMODEM to rb, each under its
        own name and at its exact size."""
        self.select_tab("File", 2)
        page = self.page(2)
        panel_text = [c for c in ui.children(page) if c.getRoleName() == "text"][0]
        mode = ui.must_find("the send mode", page, role="combo box")
        self.choose(mode, "ymodem")
        files = {"boot.bin": bytes((i * 13 + 1) & 0xFF for i in range(2500)),
                 "app config.txt": b"baud=115200\nmode=fast\n" * 40}
        paths = []
        for name, data in files.items():
            paths.append(os.path.join(self.work, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        ui.click(ui.must_find("Open File", page, role="push button", name="Open File"))
        self.answer_file_dialog("Open File", " ".join(f'"{p}"' for p in paths), "Open")
        field = [c for c in ui.children(page) if c.getRoleName() == "text"][1]
        wait_for("both names in the file field", lambda: all(n in ui.text_of(field) for n in files), timeout=5)
        leftover = self.device.take()
        if leftover:
            raise Failure(f"device read unexpected bytes before the YMODEM send: {leftover!r}")
        send = ui.find_all(page, role="push button", name="Send")[0]
        ui.press(send)
        wait_for("the start sequence", lambda: "Begin start sequence" in ui.text_of(panel_text), timeout=10)
        into = os.path.join(self.work, "rb-received")
        os.makedirs(into, exist_ok=True)
        rb_master, rb_slave = os.openpty()
        tty.setraw(rb_master)
        tty.setraw(rb_slave)
        self.device.relay_to(rb_master)
        rb_log_path = os.path.join(self.work, "rb.log")
        with open(rb_log_path, "w") as rb_log:
            rb = subprocess.Popen(["rb", "-b"], cwd=into, stdin=rb_slave, stdout=rb_slave, stderr=rb_log)
        try:
            rc = rb.wait(60)
        except subprocess.TimeoutExpired:
            rb.kill()
            rb.wait()
            raise Failure("rb did not finish within 60 s; panel: " + ui.text_of(panel_text))

        def finished():
            t = ui.text_of(panel_text)
            return re.search(r"Transmission successful|send error|aborting|[Cc]ancel", t) and ui.is_enabled(send)
        wait_for("the file send panel to finish", finished, timeout=30)
        panel = ui.text_of(panel_text)
        self.device.start_reading()  # ends the relay before its terminal goes away
        os.close(rb_master)
        os.close(rb_slave)
        if rc != 0:
            with open(rb_log_path, errors="replace") as f:
                raise Failure(f"rb exit status {rc}\nrb log:\n{f.read()}\npanel:\n{panel}")
        if "Transmission successful" not in panel:
            # rb, like rx, may take its last ACK with it when it exits; the files decide.
            log("rb's last ACK was lost on its exit; the panel ends with "
                f"{panel.strip().splitlines()[-1] if panel.strip() else ''!r}")
        for name, data in files.items():
            with open(os.path.join(into, name), "rb") as f:
                got = f.read()
            if got != data:
                raise Failure(f"rb's {name!r} has {len(got)} bytes, not the {len(data)} sent")
        # After the batch the sender says nothing more; what the device read since is dropped.
        self.device.take()
        log(f"YMODEM: rb received {', '.join(files)} at their exact sizes")

    def file_receive_xmodem(self):
        """Receive in the file panel: sx sends a file by XMODEM-1K into the folder chosen in
        the dialog; the file arrives whole (with XMODEM's fill) and nothing is left half-written."""
        self.select_tab("File", 2)
        page = self.page(2)
        panel_text = [c for c in ui.children(page) if c.getRoleName() == "text"][0]
        mode = ui.must_find("the send mode", page, role="combo box")
        self.choose(mode, "xmodem1k")
        folder = os.path.join(self.work, "received")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(self.work, "sx-source.bin")
        data = bytes((i * 7 + 3) & 0xFF for i in range(5000))
        with open(source, "wb") as f:
            f.write(data)
        leftover = self.device.take()
        if leftover:
            raise Failure(f"device read unexpected bytes before the file receive: {leftover!r}")
        receive = ui.must_find("the Receive button", page, role="push button", name="Receive")
        wait_for("Receive to be enabled", lambda: ui.is_enabled(receive), timeout=5)
        ui.click(receive)
        self.answer_file_dialog("Receive into Folder", folder, "Choose")
        wait_for("the receiver to wait for its sender", lambda: "Waiting for" in ui.text_of(panel_text),
                 timeout=10)
        sx_master, sx_slave = os.openpty()
        tty.setraw(sx_master)
        tty.setraw(sx_slave)
        self.device.relay_to(sx_master)
        # What the receiver said before sx was there: its requests to start, "C" for CRC.
        early = self.device.take()
        if early.strip(b"C"):
            raise Failure(f"the receiver sent {early!r} while waiting for its sender")
        sx_log_path = os.path.join(self.work, "sx.log")
        with open(sx_log_path, "w") as sx_log:
            sx = subprocess.Popen(["sx", "-k", source], stdin=sx_slave, stdout=sx_slave, stderr=sx_log)
        try:
            sx.wait(60)
        except subprocess.TimeoutExpired:
            sx.kill()
            sx.wait()
            raise Failure("sx did not finish within 60 s; panel: " + ui.text_of(panel_text))

        def saved():
            names = [n for n in os.listdir(folder) if not n.startswith(".")]
            return names if len(names) == 1 and ui.is_enabled(receive) else None
        names = wait_for("the received file in the folder and the panel idle", saved, timeout=30)
        self.device.start_reading()  # ends the relay before its terminal goes away
        os.close(sx_master)
        os.close(sx_slave)
        leftovers = [n for n in os.listdir(folder) if n not in names]
        if leftovers:
            raise Failure(f"the receive left {leftovers!r} beside the received file")
        with open(os.path.join(folder, names[0]), "rb") as f:
            got = f.read()
        if got[:len(data)] != data or got[len(data):].strip(b"\x1a"):
            raise Failure(f"the received file ({len(got)} bytes) is not sx's file ({len(data)} bytes) + fill")
        log(f"XMODEM receive: {names[0]} holds sx's {len(data)} bytes + {len(got) - len(data)} fill")

    def plot_received_lines(self):
        """A line file loaded in the PlotUtil tab defines two lines read from the device's text
        lines; with Show plot ticked, every line the device sends becomes a point of both, as the
        plot's accessible description counts them."""
        lines_file = os.path.join(self.work, "plot lines.json")
        with open(lines_file, "w") as f:
            json.dump({"lines": [
                {"name": "temp", "source": "text", "key": "t", "color": "#d62728"},
                {"name": "volt", "source": "text", "key": "v", "zoom": 0.001, "color": "#1f77b4"},
            ]}, f)
        self.select_tab("PlotUtil", 4)
        page = self.page(4)
        ui.press(ui.must_find("Load...", page, role="push button", name="Load..."))
        self.answer_file_dialog("Load line definitions", lines_file, "Open")
        wait_for("both lines in the line panel",
                 lambda: sorted(ui.text_of(n) for n in ui.find_all(page, role="text", name="Name"))
                 == ["temp", "volt"], timeout=5)
        self.check(ui.must_find("Show plot", page, role="check box", name="Show plot"))
        plot = ui.must_find("the plot view", self.window, name="Plot", showing=True)
        view = self.receive_view()
        for line in PLOT_LINES:
            self.device.send(line.encode())
            self.later_lines.append(line)
            wait_for(f"{line.strip()!r} in the receive view", lambda: line.strip() in ui.text_of(view))
        want = f"temp: {len(PLOT_LINES)} points; volt: {len(PLOT_LINES)} points"
        wait_for(f"the plot to hold {want!r}", lambda: plot.description == want, timeout=10)
        ui.click(ui.must_find("Show plot", page, role="check box", name="Show plot"))
        wait_for("the plot to hide", lambda: not ui.is_showing(plot), timeout=5)
        log(f"plot: {want}")

    def stalled_timed_send_then_close(self):
        """Timing Send into a device that stops reading, then Close: the port closes within a
        few seconds, the window answers throughout, and nothing reaches the device afterwards."""
        self.device.stop_reading()
        leftover = self.device.take()
        if leftover:
            raise Failure(f"device read unexpected bytes before the timed send: {leftover!r}")
        self.select_tab("Standard", 0)
        page = self.page(0)
        # The page's own text fields: the input, then the period beside Timing Send.
        texts = wait_for("the input and the period fields",
                         lambda: [c for c in ui.children(page) if c.getRoleName() == "text"][:2])
        if len(texts) != 2:
            raise Failure(f"the Standard page has {len(texts)} text fields, expected the input and the period")
        edit, period = texts
        timing = ui.must_find("Timing Send", page, role="check box", name="Timing Send")
        ui.set_text(edit, STALL_TEXT)
        wait_for("the typed timed text", lambda: ui.text_of(edit) == STALL_TEXT)
        ui.set_text(period, str(STALL_PERIOD_MS))
        wait_for("the typed period", lambda: ui.text_of(period) == str(STALL_PERIOD_MS))
        self.last_stand_text = STALL_TEXT
        self.check(timing)
        log(f"timed send of {len(STALL_TEXT)} bytes every {STALL_PERIOD_MS} ms into a device that reads nothing")

        # The window answers while every write is blocked; each question is a round trip
        # through the program's GUI thread.
        slowest = 0.0
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            t0 = time.monotonic()
            try:
                ui.text_of(period)
            except Exception as e:
                raise Failure(f"the window did not answer during the stall: {e!r}")
            slowest = max(slowest, time.monotonic() - t0)
            time.sleep(0.1)
        if slowest > 1.0:
            raise Failure(f"the window took {slowest:.2f} s to answer during the stall")
        if self.device.waiting() == 0:
            raise Failure("nothing of the timed send reached the line")

        close = ui.must_find("the Close button", self.side_bar(), role="push button", name="Close")
        pressed = time.monotonic()
        try:
            ui.press(close)
        except Failure:
            raise
        except Exception as e:
            raise Failure(f"the window did not take the press on Close: {e!r}")
        wait_for("the port to close (the button to show Open) against the stalled device",
                 lambda: ui.find(self.side_bar(), role="push button", name="Open"), timeout=5)
        closed = time.monotonic()
        log(f"Close took {closed - pressed:.2f} s against the stalled device")

        # What the kernel held comes out at once; a write still going on would go on arriving.
        pieces = self.device.drain(CLOSE_GRACE_S + 1.5)
        late = [(t - closed, len(d)) for t, d in pieces if t - closed > CLOSE_GRACE_S]
        got = b"".join(d for _, d in pieces)
        if late:
            raise Failure(f"{sum(n for _, n in late)} bytes reached the device later than {CLOSE_GRACE_S} s "
                          f"after Close (first {late[0][0]:.2f} s after)")
        whole = STALL_TEXT.encode()
        if not got or got != (whole * (len(got) // len(whole) + 1))[:len(got)]:
            raise Failure(f"the device read {len(got)} bytes that are not the timed text over and over: "
                          f"{got[:120]!r}...")
        try:
            t0 = time.monotonic()
            ui.text_of(period)
            if time.monotonic() - t0 > 1.0:
                raise Failure("the window answers slowly after Close")
        except Failure:
            raise
        except Exception as e:
            raise Failure(f"the window does not answer after Close: {e!r}")
        log(f"after Close the device read only the {len(got)} bytes the line held "
            f"({len(got) // len(whole)} whole sends); Timing Send "
            f"{'still ticked' if ui.is_checked(timing) else 'off'}")
        self.device.start_reading()

    def standard_send_turned_to_hex(self):
        """Type text, send it, then tick Hex Send: the box shows the same bytes as hex, and what
        the next run restores must still mean those bytes."""
        page = self.page(0)
        timing = ui.must_find("Timing Send", page, role="check box", name="Timing Send")
        if ui.is_checked(timing):
            ui.click(timing)  # nothing of the timed text may go out when the port opens again
        wait_for("Timing Send to be off", lambda: not ui.is_checked(timing), timeout=5)
        self.open_port()
        edit = [c for c in ui.children(page) if c.getRoleName() == "text"][0]
        hex_box = ui.must_find("Hex Send", page, role="check box", name="Hex Send")
        if ui.is_checked(hex_box):
            raise Failure("Hex Send is ticked before the text was typed")
        text = HEX_ROUND_TRIP.decode("ascii")
        ui.set_text(edit, text)
        wait_for("the typed text", lambda: ui.text_of(edit) == text)
        leftover = self.device.take()
        if leftover:
            raise Failure(f"device read unexpected bytes before the send: {leftover!r}")
        ui.press(ui.must_find("Send", page, role="push button", name="Send"))
        self.expect_device_reads(HEX_ROUND_TRIP, f"the send of {text!r}")
        self.check(hex_box)
        wait_for(f"the input to show {HEX_ROUND_TRIP_SHOWN!r}",
                 lambda: ui.text_of(edit) == HEX_ROUND_TRIP_SHOWN, timeout=5)
        self.last_stand_text = HEX_ROUND_TRIP_SHOWN
        self.last_stand_hex = True
        log(f"{text!r} sent, then shown as hex: {HEX_ROUND_TRIP_SHOWN!r}")

    def expect_device_reads(self, expected, what):
        wait_for(f"the device to read {what}", lambda: len(self.device.peek()) >= len(expected))
        time.sleep(0.3)  # anything sent after it shows up as well
        got = self.device.take()
        if got != expected:
            raise Failure(f"device read {got!r} for {what}, expected {expected!r}")

    def choose(self, combo, item):
        """Opens the combo box's list and clicks the item, as with the mouse."""
        ui.click(combo)
        entry = wait_for(f"the list item {item!r}",
                         lambda: ui.find(combo, role="list item", name=item, showing=True)
                         if ui.extents(ui.find(combo, role="list item", name=item))[2] > 0 else None)
        ui.click(entry)
        wait_for(f"{item!r} chosen", lambda: combo.name == item, timeout=5)

    def hide_to_tray_and_exit(self):
        wins = ui.windows("--name", f"^{re.escape(TITLE)}$")
        if len(wins) != 1:
            raise Failure(f"expected one window titled {TITLE!r}, found {wins}")
        ui.close_window(wins[0])
        wait_for("the window to hide", lambda: not ui.is_showing(self.window)
                 and not ui.windows("--onlyvisible", "--name", f"^{re.escape(TITLE)}$"))
        if self.proc.poll() is not None:
            raise Failure(f"closing the window ended the program (status {self.proc.returncode})")
        log("window hidden in the tray")

        icon = wait_for("the tray icon", self.tray_icon)
        # The "hidden in the tray" balloon pops up over the icon and takes the first click,
        # so a person clicks again until the menu shows.
        exit_item = None
        watch = ui.PopupWatch()
        try:
            for attempt in range(6):
                x, y, w, h = ui.geometry(icon)
                ui.click_at(x + w // 2, y + h // 2, button=3)
                menu = watch.wait(2.5)
                if menu is not None:
                    exit_item = ui.must_find("Exit in the tray menu", menu, role="menu item", name="Exit",
                                             showing=True, timeout=5)
                    break
                log(f"no tray menu after right click {attempt + 1}")
        finally:
            watch.close()
        if exit_item is None:
            raise Failure("the tray icon's menu did not open")
        ui.click(exit_item)
        log("Exit chosen from the tray menu")
        try:
            rc = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 30 s of Exit")
        if rc != 0:
            raise Failure(f"the program ended with status {rc}")
        log("program ended with status 0")

    def tray_icon(self):
        # The icon is the program's small window (trayer embeds it); the main window is large.
        for w in ui.windows("--pid", self.proc.pid) + ui.windows("--classname", "korvel"):
            try:
                x, y, width, height = ui.geometry(w)
            except Failure:
                continue
            if 0 < width <= 64 and 0 < height <= 64:
                return w
        return None

    # ---- after the end -------------------------------------------------------------------------

    def check_files(self):
        for path, lines in ((self.autosave_path, self.sent_device_lines),
                            (self.second_autosave_path, self.later_lines)):
            chunks = stamped_chunks(path)
            if chunks != lines:
                raise Failure(f"{os.path.basename(path)!r} holds the chunks {chunks!r}, expected each of "
                              f"{lines!r} after a time stamp")
            log(f"auto-save file {os.path.basename(path)!r}: {len(chunks)} stamped chunks, "
                "the device lines of its time and no others")

        with open(self.second_autosave_path, "rb") as f:
            saved = f.read().decode("utf-8")
        order = [saved.find(GAP_LINES[0]), saved.find("\n--- device lost "), saved.find("\n--- device back "),
                 saved.find(GAP_LINES[1])]
        if -1 in order or order != sorted(order):
            raise Failure(f"{os.path.basename(self.second_autosave_path)!r} does not hold the line before the gap, "
                          f"'--- device lost', '--- device back' and the line after it in that order: {saved!r}")
        log("the auto-save file marks the device's loss and return between the lines around the gap")

        rest = self.after_xmodem.replace(b"\x04", b"").replace(b"\x18", b"")
        if rest:
            raise Failure(f"device read unexpected bytes after the file send: {self.after_xmodem!r}")

        with open(os.path.join(self.prog_dir, "config.json"), "rb") as f:
            raw = f.read()
        if b"\n" in raw:
            raise Failure(f"config.json is not one line: {raw!r}")
        cfg = json.loads(raw)
        problems = []
        missing = set(self.stored_keys) - set(cfg)
        if missing:
            problems.append(f"keys missing: {sorted(missing)}")
        if cfg.get("close_action") != 0:
            problems.append(f"close_action {cfg.get('close_action')!r}")
        if cfg.get("stand_send_text") != self.last_stand_text:
            problems.append(f"stand_send_text {cfg.get('stand_send_text')!r}")
        if cfg.get("stand_send_hex") is not self.last_stand_hex:
            problems.append(f"stand_send_hex {cfg.get('stand_send_hex')!r} with that text")
        rows = cfg.get("multiple_send")
        if not isinstance(rows, list) or not rows or rows[0].get("input") != ROW_TEXT:
            problems.append(f"multiple_send {rows!r}")
        elif rows[0].get("uid") != "0" or rows[0].get("send") is not True:
            problems.append(f"multiple_send row 0 {rows[0]!r}")
        if cfg.get("language") != "English":
            problems.append(f"language {cfg.get('language')!r}")
        if problems:
            raise Failure("config.json after the run: " + "; ".join(problems) + f"\n{raw!r}")
        log("config.json rewritten as one line with the run's texts")

    # ---- the second run: the restored standard send, then kill -9 during an auto-saved flood -------

    def second_run(self):
        # A fresh line, so that nothing of the first run is still in it.
        self.device.stop_reading()
        self.device = Device()
        self.device.start_reading()
        self.start_program("korvel-2.stderr")
        self.open_port()
        # A wrong restored text does not hide what the kill shows; it fails the run afterwards.
        try:
            self.restored_standard_send()
            restore_failure = None
        except Failure as e:
            restore_failure = e
            log(f"restored standard send failed: {e}")
        self.kill_during_auto_saved_flood()
        if restore_failure is not None:
            raise restore_failure

    def restored_standard_send(self):
        """The standard input as the first run left it: the hex text with Hex Send ticked, and
        Send puts out the bytes that text stands for."""
        if not self.first_run_ended:
            log("restored standard send not checked: the first run did not end through Exit")
            return
        page = self.page(0)
        edit = [c for c in ui.children(page) if c.getRoleName() == "text"][0]
        hex_box = ui.must_find("Hex Send", page, role="check box", name="Hex Send")
        shown = (ui.text_of(edit), ui.is_checked(hex_box))
        if shown != (HEX_ROUND_TRIP_SHOWN, True):
            raise Failure(f"after the restart the standard input shows {shown[0]!r} with Hex Send "
                          f"{'ticked' if shown[1] else 'not ticked'}, expected {HEX_ROUND_TRIP_SHOWN!r} "
                          "with Hex Send ticked")
        leftover = self.device.take()
        if leftover:
            raise Failure(f"device read unexpected bytes before the restored send: {leftover!r}")
        ui.press(ui.must_find("Send", page, role="push button", name="Send"))
        self.expect_device_reads(HEX_ROUND_TRIP, "the restored hex text")
        log(f"after the restart {HEX_ROUND_TRIP_SHOWN!r} with Hex Send sent {HEX_ROUND_TRIP!r}")

    def kill_during_auto_saved_flood(self):
        auto = ui.must_find("Auto Save", self.side_bar(), role="check box", name="Auto Save")
        ui.click(auto)
        self.answer_file_dialog("Save Data", self.flood_autosave_path, "Save")
        wait_for("Auto Save to stay ticked", lambda: ui.is_checked(auto), timeout=5)

        # A flood of about 100 KB/s, then a slow trickle of short lines, which stays below any
        # size at which pending text would be written anyway; the kill comes during the trickle.
        sent = bytearray()
        progress = []  # (time, bytes sent by then)

        def put(data):
            n = self.device.send_within(data, 0.5)
            sent.extend(data[:n])
            progress.append((time.monotonic(), len(sent)))
            return n == len(data)

        n = 0
        start = time.monotonic()
        while time.monotonic() - start < 2.5:
            batch = b"".join(f"{n + i:07d} flood line from a device that does not stop\r\n".encode()
                             for i in range(40))
            n += 40
            if not put(batch):
                raise Failure(f"the program stopped reading the flood after {len(sent)} bytes")
            time.sleep(0.02)
        flood_bytes = len(sent)
        for i in range(12):
            if i:
                time.sleep(0.25)
            put(f"trickle {i:02d}\r\n".encode())
        # Right after the last line: what came in the last moments may be lost, no more.
        killed = time.monotonic()
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(10)
        log(f"kill -9 after the device sent {len(sent)} bytes ({flood_bytes} of flood, then a trickle)")

        with open(self.flood_autosave_path, "rb") as f:
            saved = f.read()
        if saved != bytes(sent[:len(saved)]):
            at = next(i for i in range(len(saved)) if i >= len(sent) or saved[i] != sent[i])
            raise Failure(f"the auto-save file differs from what the device sent at byte {at}: "
                          f"{saved[max(0, at - 40):at + 40]!r}")
        due = max((b for t, b in progress if t <= killed - KILL_LOSS_BUDGET_S), default=0)
        lost = len(sent) - len(saved)
        oldest_lost = next((killed - t for t, b in progress if b > len(saved)), 0.0)
        log(f"the auto-save file holds {len(saved)} of {len(sent)} bytes: lost {lost} bytes, "
            f"the oldest sent {oldest_lost:.3f} s before the kill")
        if len(saved) < due:
            raise Failure(f"the auto-save file lacks bytes sent more than {KILL_LOSS_BUDGET_S} s before "
                          f"kill -9: it holds {len(saved)} bytes, {due} were due; the oldest lost byte was "
                          f"sent {oldest_lost:.2f} s before the kill; tail {saved[-80:]!r}")

    # ---- whole run -------------------------------------------------------------------------------

    def first_run(self):
        self.lay_out_program()
        self.device.start_reading()
        self.start_program()
        self.open_port()
        self.receive_with_timestamps_and_autosave()
        self.switch_auto_save_to_second_file()
        self.reconnect_across_unplug()
        self.find_in_received_text()
        self.display_options_through_the_view_button()
        self.standard_send()
        self.multiple_send()
        self.file_send_xmodem()
        self.file_send_ymodem()
        self.file_receive_xmodem()
        self.plot_received_lines()
        self.stalled_timed_send_then_close()
        self.standard_send_turned_to_hex()
        self.hide_to_tray_and_exit()
        self.first_run_ended = True
        self.check_files()

    def report_failure(self):
        print("\n==== accessibility tree ====", flush=True)
        try:
            if self.app is not None:
                ui.dump(self.app)
        except Exception as e:
            print(f"(cannot dump the tree: {e!r})")
        print("==== device received (not yet checked) ====")
        print(repr(self.device.peek()))
        for p in (self.stderr_path, self.rx_log):
            if os.path.exists(p):
                print(f"==== {os.path.basename(p)} ====")
                with open(p, errors="replace") as f:
                    print(f.read()[-4000:])
        for p in (self.autosave_path, self.second_autosave_path, self.flood_autosave_path):
            if os.path.exists(p):
                with open(p, errors="replace") as f:
                    print(f"==== auto-save file {os.path.basename(p)!r} ====\n{f.read()[-2000:]!r}")
        sys.stdout.flush()

    def stop(self):
        """Ends what a failed step left running: the device's thread and the program."""
        self.device.stop_reading()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    started = time.monotonic()
    run = Run(os.path.abspath(sys.argv[1]))
    # Each run of the program starts afresh, so a failure of the first does not hide the second.
    failed = []
    for name, steps in (("first run", run.first_run),
                        ("second run (restored standard send, kill -9 during an auto-saved flood)",
                         run.second_run)):
        log(f"---- {name}")
        try:
            steps()
        except Exception as e:
            print(f"\nFAILED in the {name}: {e}", flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
            run.report_failure()
            failed.append(name)
        finally:
            run.stop()
    if failed:
        log(f"failed in {time.monotonic() - started:.1f} s: {', '.join(failed)}")
        return 1
    log(f"passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
