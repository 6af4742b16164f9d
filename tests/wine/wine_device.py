#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Plays the serial devices for a Windows test program that runs under Wine.

Opens one pseudo-terminal per port name given, maps each port name (COM5, ...) to the
slave side in Wine's registry, restarts the prefix's wineserver so that the mapping takes
effect, and runs the program. The program asks the device side for each step on its
standard output, one line each, and waits for the one-line answer on its standard input:

    @dev send PORT HEX [DELAY_MS]   the device sends these bytes (after DELAY_MS)    -> ok
    @dev recv PORT N TIMEOUT_MS     the bytes the device received, up to N, waiting
                                    until N are there or TIMEOUT_MS passed          -> HEX or -
    @dev clear PORT                 forget what the device received so far           -> ok
    @dev termios PORT               the line settings the pseudo-terminal holds      -> k=v ...
    @dev hold PORT MS               the device reads nothing for MS (a full line)    -> ok
    @dev hangup PORT DELAY_MS       the device disappears (the master side closes)   -> ok

Every other line of the program passes through. The exit code is the program's, or 1 when
it did not end within --timeout seconds.
"""
import argparse
import os
import select
import subprocess
import sys
import termios
import threading
import time
import tty

SPEEDS = {getattr(termios, n): int(n[1:]) for n in dir(termios) if n[:1] == "B" and n[1:].isdigit()}


class Device:
    """The master side of one pseudo-terminal; a thread keeps reading what the port writes."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        # The slave stays open here for the device's whole life, so that the port can be
        # closed and opened again without the master seeing a hang-up.
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.cond = threading.Condition()
        self.running = True
        self.hold_until = 0.0
        self.reader = threading.Thread(target=self.read_loop, daemon=True)
        self.reader.start()

    def read_loop(self):
        while self.running:
            if time.monotonic() < self.hold_until:
                time.sleep(0.01)
                continue
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            if not data:
                time.sleep(0.05)
                continue
            with self.cond:
                self.received += data
                self.cond.notify_all()

    def send(self, data, delay_ms):
        def go():
            if self.master >= 0:
                os.write(self.master, data)
        if delay_ms > 0:
            threading.Timer(delay_ms / 1000.0, go).start()
        else:
            go()

    def recv(self, n, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self.cond:
            while len(self.received) < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            out = bytes(self.received[:n])
            del self.received[:n]
        return out

    def termios(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(self.master)
        flags = {
            "ispeed": SPEEDS.get(ispeed, -1),
            "ospeed": SPEEDS.get(ospeed, -1),
            "cstopb": int(bool(cflag & termios.CSTOPB)),
            "parodd": int(bool(cflag & termios.PARODD)),
            "cmspar": int(bool(cflag & getattr(termios, "CMSPAR", 0o10000000000))),
            "crtscts": int(bool(cflag & termios.CRTSCTS)),
            "ixon": int(bool(iflag & termios.IXON)),
            "ixoff": int(bool(iflag & termios.IXOFF)),
            "icanon": int(bool(lflag & termios.ICANON)),
            "echo": int(bool(lflag & termios.ECHO)),
            "opost": int(bool(oflag & termios.OPOST)),
        }
        return " ".join(f"{k}={v}" for k, v in flags.items())

    def hangup(self, delay_ms):
        def go():
            self.running = False
            self.reader.join()
            os.close(self.master)
            os.close(self.slave)
            self.master = -1
        if delay_ms > 0:
            threading.Timer(delay_ms / 1000.0, go).start()
        else:
            go()


def answer(devices, words):
    cmd, port = words[0], words[1]
    dev = devices[port]
    if cmd == "send":
        dev.send(bytes.fromhex(words[2]), int(words[3]) if len(words) > 3 else 0)
        return "ok"
    if cmd == "recv":
        return dev.recv(int(words[2]), int(words[3])).hex() or "-"
    if cmd == "clear":
        with dev.cond:
            dev.received.clear()
        return "ok"
    if cmd == "termios":
        return dev.termios()
    if cmd == "hold":
        dev.hold_until = time.monotonic() + int(words[2]) / 1000.0
        return "ok"
    if cmd == "hangup":
        dev.hangup(int(words[2]))
        return "ok"
    raise ValueError(f"unknown device command {cmd}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--wineserver", required=True)
    ap.add_argument("--ports", default="COM5")
    ap.add_argument("--timeout", type=float, default=240)
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    if args.program[:1] == ["--"]:
        args.program = args.program[1:]

    devices = {name: Device() for name in args.ports.split(",")}
    # One registry import for all ports: each start of Wine costs a second or two.
    reg = os.path.join(os.environ["WINEPREFIX"], "korvel-ports.reg")
    with open(reg, "w", encoding="ascii") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n")
        for name, dev in devices.items():
            f.write(f'"{name}"="{dev.path}"\n')
    subprocess.run([args.wine, "regedit", "/S", reg], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    # The port mapping is read when the prefix's services start: start them afresh.
    subprocess.run([args.wineserver, "-k"], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([args.wineserver, "-w"], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Started here, so that it does not hold the program's output open after the program ended.
    subprocess.run([args.wineserver], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name, dev in devices.items():
        print(f"device: {name} is {dev.path}", flush=True)

    proc = subprocess.Popen([args.wine] + args.program, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    timed_out = threading.Event()

    def give_up():
        timed_out.set()
        proc.kill()
        subprocess.run([args.wineserver, "-k"], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    timer = threading.Timer(args.timeout, give_up)
    timer.start()
    try:
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if not line.startswith("@dev "):
                print(line, flush=True)
                continue
            try:
                reply = answer(devices, line.split()[1:])
            except Exception as e:  # the program sees the failure as an answer it did not expect
                reply = f"error {e}"
            proc.stdin.write((reply + "\n").encode())
            proc.stdin.flush()
        rc = proc.wait()
    finally:
        timer.cancel()
    if timed_out.is_set():
        print(f"FAIL: the program did not end within {args.timeout:g} s", flush=True)
        return 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
