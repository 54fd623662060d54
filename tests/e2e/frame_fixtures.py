"""Helpers for the tests of the interface's frame in the real program: a desktop of a known
colour, pictures of parts of the X screen, the pointer and the keyboard focus on the display, a
private PulseAudio server for the program, and colours.

Standard library only (ctypes for libX11, which GTK brings along).
"""
import ctypes
import os
import re
import struct
import subprocess
import sys
import time
import zlib

import vzdesktop as vd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from pulse_fixture import PulseServer  # noqa: E402

# ---------------------------------------------------------------------------------------------
# The desktop's colour


def paint_desktop(desktop, rgb):
    """Makes the root window one known colour, as a desktop background program does: a tile
    pixmap named by _XROOTPMAP_ID (what a compositing manager paints under the windows) that is
    also the root's own background. The pixmap outlives this connection."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreatePixmap.restype = ctypes.c_ulong
    x.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    x.XCreateGC.restype = ctypes.c_void_p
    x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
    x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_uint, ctypes.c_uint]
    x.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                  ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XSetWindowBackgroundPixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSetCloseDownMode.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    dpy = x.XOpenDisplay(desktop.display.encode())
    if not dpy:
        raise RuntimeError("cannot open the display " + desktop.display)
    try:
        root = x.XDefaultRootWindow(dpy)
        depth = x.XDefaultDepth(dpy, x.XDefaultScreen(dpy))
        pixmap = x.XCreatePixmap(dpy, root, 1, 1, depth)
        gc = x.XCreateGC(dpy, pixmap, 0, None)
        r, g, b = rgb
        x.XSetForeground(dpy, gc, (r << 16) | (g << 8) | b)
        x.XFillRectangle(dpy, pixmap, gc, 0, 0, 1, 1)
        x.XFreeGC(dpy, gc)
        value = ctypes.c_ulong(pixmap)
        pixmap_atom = 20  # XA_PIXMAP
        for name in (b"_XROOTPMAP_ID", b"ESETROOT_PMAP_ID"):
            x.XChangeProperty(dpy, root, x.XInternAtom(dpy, name, 0), pixmap_atom, 32, 0,  # PropModeReplace
                              ctypes.byref(value), 1)
        x.XSetWindowBackgroundPixmap(dpy, root, pixmap)
        x.XClearWindow(dpy, root)
        x.XSetCloseDownMode(dpy, 1)  # RetainPermanent: the pixmap stays when we go
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)


# ---------------------------------------------------------------------------------------------
# Pictures of the X screen


def _read_frame_buffer(desktop):
    with open(os.path.join(desktop.fbdir, "Xvfb_screen0"), "rb") as f:
        xwd = f.read()
    fields = struct.unpack(">25I", xwd[:100])
    offset = fields[0] + fields[19] * 12
    return xwd, fields, offset


def screen_region(desktop, x, y, width, height):
    """Rows of (r, g, b) tuples: what the X screen shows in that rectangle now."""
    xwd, fields, offset = _read_frame_buffer(desktop)
    stride, lsb = fields[12], fields[7] == 0
    rows = []
    for row in range(y, y + height):
        line = xwd[offset + row * stride + x * 4: offset + row * stride + (x + width) * 4]
        if lsb:
            rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4)])
        else:
            rows.append([(line[i + 1], line[i + 2], line[i + 3]) for i in range(0, len(line), 4)])
    return rows


def write_png(rows, path, scale=1):
    """An RGB PNG of rows of (r, g, b); `scale` enlarges each pixel to a square (to look closely)."""
    raw = bytearray()
    for row in rows:
        line = bytearray()
        for px in row:
            line += bytes(px) * scale
        for _ in range(scale):
            raw += b"\x00" + line
    height, width = len(rows) * scale, len(rows[0]) * scale

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    return path


def save_region(desktop, name, x, y, width, height, scale=1):
    """Saves part of the X screen as $VZ_BUILD_DIR/screenshots/<desktop>-<name>.png."""
    path = os.path.join(vd.screenshot_dir(), "%s-%s.png" % (desktop.name, name))
    return write_png(screen_region(desktop, x, y, width, height), path, scale)


# ---------------------------------------------------------------------------------------------
# The pointer on the display


# Counts the presses and releases the page hears. The shell moves the window once the page has
# asked for it with the press and the pointer has gone past the drag threshold; it hands the page
# a release of its own then, since the move takes the pointer.
COUNT_BUTTONS_JS = r"""
if (!window.__vzTestButtons) {
  window.__vzTestButtons = {down: 0, up: 0};
  addEventListener("mousedown", () => window.__vzTestButtons.down++, true);
  addEventListener("mouseup", () => window.__vzTestButtons.up++, true);
}
return Object.assign({}, window.__vzTestButtons);
"""


def pointer_drag(desktop, from_x, from_y, dx, dy, steps=6, page=None, moves=True):
    """Presses the left button at a screen point, moves it by (dx, dy) in steps and lets go.
    `page`: the session in the window under the point, so that the pointer moves only once the
    page has heard the press and, where the press `moves` the window, goes on only once the move
    has begun."""
    before = page.execute(COUNT_BUTTONS_JS) if page is not None else None

    def heard(kind, what):
        try:
            vd.wait_for(lambda: page.execute(COUNT_BUTTONS_JS)[kind] > before[kind], 60, what)
        except TimeoutError:
            desktop.x("xdotool", "mouseup", "1")
            raise

    desktop.x("xdotool", "mousemove", str(from_x), str(from_y))
    desktop.x("xdotool", "mousedown", "1")
    if page is not None:
        # The page asks for the move while it handles the press; its answer to a script comes after.
        heard("down", "the page to hear the press")
    if page is None or not moves:
        time.sleep(0.3)  # room for a move that should not come
    for step in range(1, steps + 1):
        desktop.x("xdotool", "mousemove", str(from_x + dx * step // steps), str(from_y + dy * step // steps))
        if step == 1 and page is not None and moves:
            heard("up", "the press to start a move of the window")
        time.sleep(0.05)
    desktop.x("xdotool", "mouseup", "1")


def input_focus(desktop):
    """The X window with the keyboard focus, as a number; None while the focus is on no window of
    its own (None or PointerRoot, before anything took it: xdotool fails then)."""
    r = subprocess.run(["xdotool", "getwindowfocus"], env=desktop.env, capture_output=True, timeout=10)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip() else None


def has_focus(desktop, wid):
    """Whether the keyboard focus is on the X window `wid` or on a window inside it."""
    focus = input_focus(desktop)
    if focus is None:
        return False
    if focus == int(wid):
        return True
    tree = desktop.x("xwininfo", "-tree", "-id", str(wid))
    return any(int(tok, 16) == focus for tok in re.findall(r"\b0x[0-9a-f]+", tree))


# ---------------------------------------------------------------------------------------------
# The program with a microphone


class MicDesktop:
    """A private PulseAudio with a virtual microphone, and a Desktop whose program uses it."""

    def __init__(self, name, compositor=True, env=None):
        self.pulse = PulseServer().start()
        try:
            self.desktop = vd.Desktop(name, compositor=compositor,
                                      env=dict({"PULSE_SERVER": self.pulse.server}, **(env or {})))
        except BaseException:
            self.pulse.stop()
            raise

    def close(self):
        try:
            self.desktop.close()
        finally:
            self.pulse.stop()


# ---------------------------------------------------------------------------------------------
# Colours


def rgb_of(css):
    """(r, g, b) of a computed colour "rgb(...)" or "rgba(...)"."""
    nums = [float(v) for v in re.findall(r"[\d.]+", css)]
    return tuple(int(round(v)) for v in nums[:3])


def near(a, b, tolerance=6):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))
