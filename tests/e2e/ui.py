# SPDX-FileCopyrightText: 2026 Korvel developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Driving a Qt program from outside: AT-SPI for finding and operating widgets, xdotool
and plain Xlib for what a person does with the mouse and the window manager."""

import ctypes
import ctypes.util
import subprocess
import sys
import time

import pyatspi


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=10.0, interval=0.1):
    """Polls probe() until it returns something true; returns that value or raises."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Failure:
            raise
        except Exception as e:  # the tree changes under us; a stale node is no answer yet
            last_error = e
        if time.monotonic() > deadline:
            extra = f" (last error: {last_error!r})" if last_error else ""
            raise Failure(f"timed out after {timeout:g} s waiting for {what}{extra}")
        time.sleep(interval)


# ---- the accessibility tree ---------------------------------------------------------------

def application(name, pid=None):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            if app.name == name and (pid is None or app.get_process_id() == pid):
                return app
        except Exception:
            continue
    return None


def children(node):
    try:
        return [c for c in node if c is not None]
    except Exception:
        return []


def walk(node):
    yield node
    for c in children(node):
        yield from walk(c)


def find_all(root, role=None, name=None, showing=None, pred=None):
    found = []
    for n in walk(root):
        try:
            if role is not None and n.getRoleName() != role:
                continue
            if name is not None and n.name != name:
                continue
            if showing is not None and is_showing(n) != showing:
                continue
            if pred is not None and not pred(n):
                continue
        except Exception:
            continue
        found.append(n)
    return found


def find(root, role=None, name=None, showing=None, pred=None):
    hits = find_all(root, role, name, showing, pred)
    return hits[0] if hits else None


def must_find(what, root, role=None, name=None, showing=None, pred=None, timeout=10.0):
    return wait_for(what, lambda: find(root, role, name, showing, pred), timeout)


def states(node):
    return node.getState()


def is_showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def is_checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def is_enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def do_action(node, *names):
    act = node.queryAction()
    available = [act.getName(i) for i in range(act.nActions)]
    for wanted in names:
        if wanted in available:
            act.doAction(available.index(wanted))
            return
    raise Failure(f"{describe(node)} has none of the actions {names}; it has {available}")


def press(node):
    do_action(node, "Press", "press", "click")


def toggle(node):
    do_action(node, "Toggle", "toggle", "Press", "press")


def text_of(node):
    return node.queryText().getText(0, -1)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def describe(node):
    try:
        return f"{node.getRoleName()} {node.name!r}"
    except Exception:
        return "<gone>"


def dump(node, out=sys.stdout, indent=0):
    try:
        x, y, w, h = extents(node)
        where = f"({x},{y} {w}x{h})"
    except Exception:
        where = ""
    try:
        st = node.getState().getStates()
        flags = ",".join(pyatspi.stateToString(s) for s in st if s in (
            pyatspi.STATE_SHOWING, pyatspi.STATE_CHECKED, pyatspi.STATE_FOCUSED, pyatspi.STATE_ENABLED))
    except Exception:
        flags = "?"
    text = ""
    try:
        if node.getRoleName() in ("text", "label"):
            t = text_of(node)
            text = " text=" + repr(t if len(t) < 300 else t[:150] + " ... " + t[-150:])
    except Exception:
        pass
    print("  " * indent + f"{describe(node)} {where} [{flags}]{text}", file=out)
    for c in children(node):
        dump(c, out, indent + 1)


class PopupWatch:
    """Qt leaves popup menus out of the application's children; they are only seen through
    the event that announces them as showing."""

    EVENT = "object:state-changed:showing"

    def __init__(self):
        self.popups = []
        pyatspi.Registry.registerEventListener(self._seen, self.EVENT)

    def _seen(self, event):
        try:
            if event.detail1 and event.source.getRoleName() in ("popup menu", "menu"):
                self.popups.append(event.source)
        except Exception:
            pass

    def pump(self, seconds):
        from gi.repository import GLib
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while context.pending():
                context.iteration(False)
            time.sleep(0.02)

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and not self.popups:
            self.pump(0.1)
        return self.popups[-1] if self.popups else None

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._seen, self.EVENT)


# ---- X: mouse and window manager messages ------------------------------------------------

def xdotool(*args, check=True):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=20)
    if check and r.returncode != 0:
        raise Failure(f"xdotool {' '.join(map(str, args))} failed: {r.stderr.strip()}")
    return r.stdout


def click_at(x, y, button=1):
    # No --sync: it waits for a pointer motion that never comes when the pointer is already there.
    xdotool("mousemove", x, y)
    wait_for(f"the pointer at {x},{y}", lambda: pointer() == (x, y), timeout=5, interval=0.02)
    xdotool("click", button)


def pointer():
    out = dict(kv.split(":", 1) for kv in xdotool("getmouselocation").split() if ":" in kv)
    return int(out.get("x", -1)), int(out.get("y", -1))


def click(node, button=1):
    x, y, w, h = extents(node)
    if w <= 0 or h <= 0:
        raise Failure(f"{describe(node)} has no area on screen")
    click_at(x + w // 2, y + h // 2, button)


def windows(*search):
    out = xdotool("search", *search, check=False)
    return [int(w) for w in out.split()]


def geometry(window):
    out = xdotool("getwindowgeometry", "--shell", window)
    vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    """What a window manager does for the title bar's close button: WM_DELETE_WINDOW."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(None)
    if not dpy:
        raise Failure("cannot open the X display")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev)):
            raise Failure("XSendEvent failed")
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)
