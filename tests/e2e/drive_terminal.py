# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The terminal display mode in the real window, driven like a person would: a real bash on
the serial line (socat runs it on a pseudo-terminal of its own and joins that to the line the
program opens), a command typed with the keyboard and its output on the screen, the command
recalled with Up and run again, vi opened on a file and quit with :q, the shell's screen back.

The screen is read through the terminal widget's accessible text (its rows, one a line) while
the widget offers it; otherwise through Save Data, which writes the scrollback and the screen
as text. What the program sent to the line (the keys) is recorded by socat and checked too.

Run through run_e2e.sh, which provides the X server and the AT-SPI bus.
usage: drive_terminal.py <program-dir>
"""

import json
import os
import shutil
import subprocess
import sys
import time
import traceback

import drive
import ui
from drive import log
from ui import Failure, wait_for

PROMPT = "sh$ "


class Shell:
    """bash on a terminal of its own, its line relayed by socat to link (the port's side)."""

    def __init__(self, work, rows, cols):
        self.dir = os.path.join(work, "shell")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.home, exist_ok=True)
        self.link = os.path.join(self.dir, "line")
        self.keys_path = os.path.join(self.dir, "keys.raw")      # what the program wrote
        self.output_path = os.path.join(self.dir, "output.raw")  # what bash sent
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nstty rows {rows} cols {cols}\nexec bash --norc -i\n")
        os.chmod(script, 0o755)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
               "LANG": "C.UTF-8", "HOME": self.home, "HISTFILE": os.path.join(self.home, ".bash_history"),
               "LESSHISTFILE": "-", "PS1": PROMPT, "TZ": "UTC"}
        self.log_path = os.path.join(self.dir, "socat.log")
        self.proc = subprocess.Popen(
            ["socat", "-d", "-r", self.keys_path, "-R", self.output_path,
             f"PTY,link={self.link},raw,echo=0", f"EXEC:{script},pty,setsid,ctty,stderr"],
            cwd=self.home, env=env, stdin=subprocess.DEVNULL, stdout=open(self.log_path, "w"),
            stderr=subprocess.STDOUT)
        wait_for("socat's line", lambda: os.path.exists(self.link) or self.proc.poll() is not None, timeout=10)
        if self.proc.poll() is not None:
            raise Failure(f"socat ended: {open(self.log_path).read()}")

    def keys(self):
        try:
            with open(self.keys_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def output(self):
        try:
            with open(self.output_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class NoTerminalMode(Exception):
    pass


class TerminalRun(drive.Run):
    def __init__(self, prog_src):
        super().__init__(prog_src)
        self.shell = None
        self.view = None
        self.saves = 0
        self.readable = False

    def lay_out_program(self):
        super().lay_out_program()
        # The terminal mode as a user left it on: the setting after the others.
        path = os.path.join(self.prog_dir, "config.json")
        with open(path) as f:
            cfg = json.load(f)
        cfg["terminal_mode"] = True
        with open(path, "w") as f:
            f.write(json.dumps(cfg))

    # ---- the screen ----------------------------------------------------------------------

    def terminal_view(self):
        """The terminal widget: by its accessible role, or by its name."""
        def probe():
            return (ui.find(self.window, role="terminal", showing=True)
                    or ui.find(self.window, name="Terminal", showing=True,
                               pred=lambda n: n.getRoleName() not in ("check box", "push button", "label",
                                                                      "menu item", "radio button")))
        return wait_for("the terminal screen", probe, timeout=10)

    def accessible_screen(self):
        try:
            return ui.text_of(self.view)
        except Exception:
            return None

    def saved_screen(self):
        """The scrollback and the screen as Save Data writes them."""
        self.saves += 1
        path = os.path.join(self.work, f"screen {self.saves}.txt")
        button = ui.must_find("Save Data", self.side_bar(), role="push button", name="Save Data")
        ui.press(button)
        self.answer_file_dialog("Save Data", path, "Save")
        box = wait_for("the 'Successfully Save Data' box",
                       lambda: ui.find(self.app, showing=True, name="Successfully Save Data!",
                                       pred=lambda n: n.getRoleName() in ("alert", "dialog")))
        ui.press(ui.must_find("OK in the box", box, role="push button", name="OK"))
        wait_for("the box to close", lambda: ui.find(self.app, showing=True, name="Successfully Save Data!",
                                                     pred=lambda n: n.getRoleName() in ("alert", "dialog")) is None)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        os.remove(path)
        return text

    def screen(self):
        return self.accessible_screen() if self.readable else self.saved_screen()

    def wait_screen(self, what, cond, timeout=30):
        last = [""]

        def probe():
            last[0] = self.screen()
            return cond(last[0])
        try:
            return wait_for(what, probe, timeout=timeout, interval=0.2)
        except Failure as e:
            raise Failure(f"{e}; the screen:\n{last[0]}") from None

    # ---- the steps -------------------------------------------------------------------------

    def start(self):
        self.lay_out_program()
        self.start_program()
        if ui.find(self.side_bar(), role="check box", name="Terminal") is None:
            raise NoTerminalMode()
        box = ui.find(self.side_bar(), role="check box", name="Terminal")
        wait_for("Terminal ticked (the stored setting)", lambda: ui.is_checked(box), timeout=5)
        self.view = self.terminal_view()
        self.readable = self.accessible_screen() is not None
        log("terminal screen found; its text is read " +
            ("through the accessibility bus" if self.readable else "through Save Data"))
        self.shell = Shell(self.work, 24, 80)
        self.open_port(self.shell.link)
        self.key("Return")
        self.wait_screen("the shell's prompt", lambda s: PROMPT.rstrip() in s)
        self.send_terminal_size()

    def send_terminal_size(self):
        """The line carries no size: the View menu's "Send terminal size" types the stty command
        that tells the shell the screen's rows and columns."""
        button = ui.must_find("the View button", self.side_bar(), role="push button", name="View")
        watch = ui.PopupWatch()
        try:
            ui.click(button)
            menu = watch.wait(5)
            if menu is None:
                raise Failure("the View button's menu did not open")
            entry = ui.must_find("Send terminal size in the View menu", menu, role="menu item",
                                 name="Send terminal size", showing=True, timeout=5)
            ui.click(entry)
        finally:
            watch.close()
        wait_for("the stty command on the line", lambda: b"stty rows " in self.shell.keys(), timeout=10)
        keys = self.shell.keys()
        line = keys[keys.index(b"stty rows "):].split(b"\r")[0].decode()
        log(f"Send terminal size typed {line!r}")
        self.type("stty size")
        self.key("Return")
        rows, cols = line.split()[2], line.split()[4]
        self.wait_screen("the shell to know the screen's size", lambda s: f"\n{rows} {cols}\n" in s)

    def focus(self):
        """Keys go to the focused screen; Save Data and the menus take the focus away."""
        if not ui.states(self.view).contains(ui.pyatspi.STATE_FOCUSED):
            ui.click(self.view)
            wait_for("the terminal screen to have the focus",
                     lambda: ui.states(self.view).contains(ui.pyatspi.STATE_FOCUSED), timeout=5)

    def type(self, text):
        self.focus()
        ui.xdotool("type", "--delay", "20", text)

    def key(self, name):
        self.focus()
        ui.xdotool("key", name)

    def command_typed_and_recalled(self):
        self.type("echo e2e-$((6*7))")
        self.key("Return")
        self.wait_screen("the command's output", lambda s: "\ne2e-42" in s)
        log("a typed command ran; its output is on the screen")
        self.key("Up")
        self.wait_screen("the command recalled with Up",
                         lambda s: s.rstrip().splitlines()[-1:] == [PROMPT + "echo e2e-$((6*7))"])
        keys = self.shell.keys()
        if b"\x1b[A" not in keys and b"\x1bOA" not in keys:
            raise Failure(f"Up did not reach the line as an xterm sends it; the line got {keys!r}")
        self.key("Return")
        self.wait_screen("the recalled command's output", lambda s: s.count("\ne2e-42") == 2)
        log("Up recalled the command; run again")

    def vi_opened_and_quit(self):
        with open(os.path.join(self.shell.home, "notes.txt"), "w") as f:
            f.write("first note\nsecond note\n")
        self.type("vim -u NONE -i NONE -N notes.txt")
        self.key("Return")
        self.wait_screen("vi showing the file",
                         lambda s: "first note\nsecond note\n~" in s and '"notes.txt" 2L' in s)
        log("vi opened the file")
        self.type(":q")
        self.key("Return")

        def back(s):
            lines = s.rstrip().splitlines()
            return lines[-1:] == [PROMPT.rstrip()] and any("vim -u NONE" in l for l in lines) \
                and "~\n~" not in s
        self.wait_screen("the shell's screen back after :q", back)
        log("vi quit with :q; the shell's screen is back")

    def run(self):
        self.start()
        self.command_typed_and_recalled()
        self.vi_opened_and_quit()

    def report_failure(self):
        print("\n==== accessibility tree ====", flush=True)
        try:
            if self.app is not None:
                ui.dump(self.app)
        except Exception as e:
            print(f"(cannot dump the tree: {e!r})")
        if self.shell:
            print(f"==== the program wrote to the line ====\n{self.shell.keys()!r}")
            print(f"==== bash sent ====\n{self.shell.output()[-3000:]!r}")
        if os.path.exists(self.stderr_path):
            with open(self.stderr_path, errors="replace") as f:
                print(f"==== korvel.stderr ====\n{f.read()[-4000:]}")
        sys.stdout.flush()

    def stop(self):
        super().stop()
        if self.shell:
            self.shell.stop()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for tool in ("socat", "bash", "vim"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} missing")
            return 77
    started = time.monotonic()
    run = TerminalRun(os.path.abspath(sys.argv[1]))
    try:
        run.run()
    except NoTerminalMode:
        print("SKIP: this build of the program has no terminal mode (no Terminal box in the side bar)")
        return 77
    except Exception as e:
        print(f"\nFAILED: {e}", flush=True)
        if not isinstance(e, Failure):
            traceback.print_exc()
        run.report_failure()
        return 1
    finally:
        run.stop()
    log(f"passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
