"""The real program on a private desktop, driven through WebKitWebDriver.

`Desktop` starts what a test needs on sockets of its own (Xvfb, a D-Bus session bus,
WebKitWebDriver) with private XDG folders, so tests run in parallel. `Desktop.open()` starts
the program through the driver and answers a `Session`; `Desktop.launch()` starts it directly
(a second launch, a start that must fail). Everything the desktop started is ended when it
closes, the program included, since the driver does not always end it.

Standard library only. See README.md in this folder.
"""
import base64
import errno
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zlib

# ---------------------------------------------------------------------------------------------
# Where things are


def program_path():
    path = os.environ.get("VZ_PROGRAM")
    if not path:
        raise RuntimeError("VZ_PROGRAM must name the vezirivivur program")
    return path


def build_dir():
    return os.environ.get("VZ_BUILD_DIR") or tempfile.gettempdir()


def screenshot_dir():
    d = os.path.join(build_dir(), "screenshots")
    os.makedirs(d, exist_ok=True)
    return d


def wait_for(predicate, timeout=20, what="a condition", interval=0.05):
    """Polls `predicate` until it answers something true; answers that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Page-side helpers, run through execute/async. They speak the bridge's transport exactly as
# ui/src/shell/bridge.ts does (POST vzipc://localhost/<command>, JSON body; 200 and the JSON
# value, or another status and the error text), so a test needs nothing from the page's own
# scripts and does not depend on the screens.

INVOKE_JS = r"""
const [cmd, args, done] = arguments;
fetch("vzipc://localhost/" + encodeURIComponent(cmd), {
  method: "POST",
  headers: {"Content-Type": "application/json"},
  body: typeof args === "string" ? args : JSON.stringify(args ?? {}),
}).then(async (r) => {
  const text = await r.text();
  if (!r.ok) return done({err: text, status: r.status});
  try { done({ok: text === "" ? null : JSON.parse(text)}); }
  catch (e) { done({err: "unreadable answer: " + text.slice(0, 200), status: r.status}); }
}, (e) => done({err: "transport: " + String(e), status: 0}));
"""

# Test channels use ids from 1e9 up, so they never meet the page's own; their messages are
# collected in window.__vzTest.messages[id]. Other ids go on to the page's own receiver.
CHANNEL_JS = r"""
if (!window.__vzTest) {
  const inner = window.__vzShell;
  window.__vzTest = {messages: {}, next: 1e9};
  window.__vzShell = {
    message(id, payload) {
      if (id >= 1e9) (window.__vzTest.messages[id] = window.__vzTest.messages[id] || []).push(payload);
      else if (inner) inner.message(id, payload);
    },
  };
}
const id = window.__vzTest.next++;
window.__vzTest.messages[id] = [];
return id;
"""


# A page of ours without the interface: an address the asset table does not hold, answered with
# the scheme's own "not found" page. The shell's scripts run in it and the bridge takes its calls
# (it is our origin), but none of the interface's scripts run, so tests of the shell alone do not
# depend on what the screens do.
BLANK_PAGE = "vz://localhost/vz-test-blank.html"


class ShellError(Exception):
    """A command answered with an error text (the bridge's non-200 answer)."""

    def __init__(self, text, status):
        super().__init__(text)
        self.text = text
        self.status = status


# ---------------------------------------------------------------------------------------------
# WebDriver over HTTP


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__("%s %s: %s" % (status, error, message))
        self.status = status
        self.error = error
        self.message = message


class Element:
    def __init__(self, session, ref):
        self.session = session
        self.ref = ref

    def _path(self, tail=""):
        return "/element/%s%s" % (self.ref, tail)

    def click(self):
        self.session.call("POST", self._path("/click"), {})

    def send_keys(self, text):
        self.session.call("POST", self._path("/value"), {"text": text})

    def text(self):
        return self.session.call("GET", self._path("/text"))

    def attribute(self, name):
        return self.session.call("GET", self._path("/attribute/" + name))

    def rect(self):
        return self.session.call("GET", self._path("/rect"))

    def as_json(self):
        return {"element-6066-11e4-a52e-4f735466cecf": self.ref}


class Session:
    """One WebDriver session: the program's windows as browsing contexts."""

    def __init__(self, driver_url, session_id, name):
        self.url = driver_url
        self.id = session_id
        self.name = name

    def call(self, method, path, body=None, timeout=60):
        return http_json(method, "%s/session/%s%s" % (self.url, self.id, path), body, timeout)

    # ---- navigation and pages
    def navigate(self, url):
        self.call("POST", "/url", {"url": url})

    def current_url(self):
        return self.call("GET", "/url")

    def title(self):
        return self.call("GET", "/title")

    def source(self):
        return self.call("GET", "/source")

    def find(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, next(iter(found.values())))

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, next(iter(e.values()))) for e in found]

    # ---- scripts
    def execute(self, script, *args):
        """Runs `script` (a function body) in the current window's page; answers its return value."""
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """As execute; the script ends by calling its last argument with the answer."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 5)

    def set_script_timeout(self, seconds):
        self.call("POST", "/timeouts", {"script": int(seconds * 1000)})

    def invoke_raw(self, cmd, args=None):
        """{"ok": value} or {"err": text, "status": n}: the bridge's answer to one call."""
        return self.execute_async(INVOKE_JS, cmd, args if args is not None else {})

    def invoke(self, cmd, args=None):
        """The command's value; raises ShellError with the error text."""
        r = self.invoke_raw(cmd, args)
        if "err" in r:
            raise ShellError(r["err"], r.get("status"))
        return r["ok"]

    def new_channel(self):
        """A channel id for a call's arguments ({"__vzChannel": id}); see channel_messages."""
        return self.execute(CHANNEL_JS)

    def channel_messages(self, channel_id):
        return self.execute("return (window.__vzTest && window.__vzTest.messages[arguments[0]]) || null;",
                            channel_id)

    # ---- windows
    def window_handle(self):
        return self.call("GET", "/window")

    def window_handles(self):
        return self.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def window_rect(self):
        return self.call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self.call("POST", "/window/rect", rect)

    def switch_to_label(self, label, timeout=60):
        """Switches to the window whose page has that label; answers its handle."""
        def find():
            for h in self.window_handles():
                self.switch_to(h)
                try:
                    if self.execute("return window.__VZ_LABEL__ || null;") == label:
                        return h
                except WebDriverError:
                    pass
            return None
        return wait_for(find, timeout, "the window labelled %r" % label, interval=0.2)

    def blank_page(self):
        """Shows BLANK_PAGE in the current window instead of the interface."""
        self.navigate(BLANK_PAGE)
        self.wait_loaded()

    def without_window(self, label, timeout=60):
        """Closes the window with that label if there is one (the interface may have made it)."""
        if label in self.invoke("plugin:window|get_all_windows"):
            self.invoke("plugin:window|close", {"label": label})
        wait_for(lambda: label not in self.invoke("plugin:window|get_all_windows"), timeout,
                 "the window %r to close" % label)

    def wait_loaded(self, timeout=60):
        """Until the page has loaded and been painted at least once."""
        wait_for(lambda: self.execute("return document.readyState;") == "complete", timeout, "the page to load")
        self.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    # ---- pictures
    def screenshot(self, name):
        """Saves the current window's page as $VZ_BUILD_DIR/screenshots/<session>-<name>.png."""
        data = base64.b64decode(self.call("GET", "/screenshot"))
        path = os.path.join(screenshot_dir(), "%s-%s.png" % (self.name, name))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def delete(self):
        try:
            http_json("DELETE", "%s/session/%s" % (self.url, self.id), None, 20)
        except (WebDriverError, OSError):
            pass


def http_json(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            payload = json.loads(r.read() or b"{}")
    except urllib.error.HTTPError as e:
        payload = json.loads(e.read() or b"{}")
        v = payload.get("value", {}) if isinstance(payload, dict) else {}
        raise WebDriverError(e.code, v.get("error"), v.get("message")) from None
    return payload.get("value") if isinstance(payload, dict) else payload


# ---------------------------------------------------------------------------------------------
# Screen pictures straight from the X server's frame buffer (Xvfb -fbdir): what a user would
# see, window frames and transparency included.


def xwd_to_png(xwd, path):
    fields = struct.unpack(">25I", xwd[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if bits_per_pixel != 32:
        raise ValueError("only 32-bit frame buffers are read, not %d" % bits_per_pixel)
    offset = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = xwd[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        if byte_order == 0:  # LSB first: B G R X
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
        else:  # X R G B
            rgb = bytearray(width * 3)
            rgb[0::3] = line[1::4]
            rgb[1::3] = line[2::4]
            rgb[2::3] = line[3::4]
        rows.append(b"\x00" + bytes(rgb))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    return path


def read_png_rgb(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height, channels = 8, b"", 0, 0, 3
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, bit_depth, colour = struct.unpack(">IIBB", body[:10])
            if bit_depth != 8 or colour not in (2, 6):
                raise ValueError("unsupported PNG")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(bytes(line) if channels == 3 else bytes(b for j, b in enumerate(line) if j % 4 != 3))
    return width, height, rows


# ---------------------------------------------------------------------------------------------
# The desktop


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _read_line_from_fd(fd, proc, what, timeout=60):
    deadline = time.monotonic() + timeout
    out = b""
    os.set_blocking(fd, False)
    while not out.endswith(b"\n"):
        try:
            chunk = os.read(fd, 256)
            if chunk == b"":
                raise RuntimeError(what + " ended before it was ready")
            out += chunk
        except BlockingIOError:
            if proc.poll() is not None:
                raise RuntimeError("%s exited with %s" % (what, proc.returncode))
            if time.monotonic() > deadline:
                raise TimeoutError("timed out starting " + what)
            time.sleep(0.01)
    os.close(fd)
    return out.decode().strip()


def _die_with_parent():
    # A test killed outright (a CTest time-out) takes its servers along; the program goes once
    # its X server has gone.
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _descendants(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root_pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def _exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


class Desktop:
    """A private X server, D-Bus session bus, XDG folders and WebKitWebDriver for one test.

    Use as a context manager. `name` prefixes screenshots. `env` adds to the program's
    environment (it is the driver's too; a value of None removes a variable). `data_home`
    replaces XDG_DATA_HOME. `compositor` runs xcompmgr, so that transparent windows show what
    lies beneath them. `driver=False` starts no WebKitWebDriver (for `launch` alone).
    `xtest=False` starts the X server without its XTEST extension (no key synthesis).
    """

    def __init__(self, name, env=None, data_home=None, screen="1280x800x24", driver=True, compositor=False,
                 xtest=True):
        self.name = name
        self.root = tempfile.mkdtemp(prefix="vz-e2e-")
        self._procs = []
        self._sessions = []
        self._launched = []
        try:
            self.home = self._dir("home")
            self.runtime_dir = self._dir("runtime", 0o700)
            self.data_home = data_home or self._dir("data")
            self.config_home = self._dir("config")
            self.cache_home = self._dir("cache")
            self.fbdir = self._dir("fb")
            self._start_x(screen, xtest)
            if compositor:
                # Draws windows with an alpha channel over what lies beneath them.
                self._spawn(["xcompmgr", "-n"], env=dict(os.environ, DISPLAY=self.display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._start_dbus()
            self.env = dict(os.environ)
            for k in ("WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER", "DBUS_SESSION_BUS_ADDRESS"):
                self.env.pop(k, None)
            self.env.update({
                "DISPLAY": self.display,
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime_dir,
                "XDG_DATA_HOME": self.data_home,
                "XDG_CONFIG_HOME": self.config_home,
                "XDG_CACHE_HOME": self.cache_home,
                "GDK_BACKEND": "x11",
                "NO_AT_BRIDGE": "1",
                "VZ_AUTOMATION": "1",
                "VZ_WEB_CONSOLE": "1",
            })
            for k, v in (env or {}).items():
                if v is None:
                    self.env.pop(k, None)
                else:
                    self.env[k] = v
            self.driver_url = None
            if driver:
                self._start_driver()
        except BaseException:
            self.close()
            raise

    def _dir(self, name, mode=0o755):
        p = os.path.join(self.root, name)
        os.makedirs(p, exist_ok=True)
        os.chmod(p, mode)
        return p

    def _spawn(self, cmd, **kw):
        p = subprocess.Popen(cmd, start_new_session=True, preexec_fn=_die_with_parent, **kw)
        self._procs.append(p)
        return p

    def _start_x(self, screen, xtest=True):
        r, w = os.pipe()
        self.xvfb = self._spawn(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", screen, "-fbdir", self.fbdir]
                                + ([] if xtest else ["-extension", "XTEST"]),
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.display = ":" + _read_line_from_fd(r, self.xvfb, "Xvfb")

    def _start_dbus(self):
        r, w = os.pipe()
        # What the bus starts on demand (the machine's gnome-keyring, when the program asks for
        # the credential store) keeps its files in this desktop's folders, not the user's.
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime_dir, XDG_DATA_HOME=self.data_home,
                   XDG_CONFIG_HOME=self.config_home, XDG_CACHE_HOME=self.cache_home)
        self.dbus = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=%d" % w], env=env,
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.bus_address = _read_line_from_fd(r, self.dbus, "dbus-daemon")

    def _start_driver(self):
        self._log = log = open(os.path.join(self.root, "driver.log"), "wb")
        for attempt in range(5):
            port = _free_port()
            proc = self._spawn(["WebKitWebDriver", "--port=%d" % port], env=self.env,
                               stdout=log, stderr=subprocess.STDOUT)
            url = "http://127.0.0.1:%d" % port

            def ready():
                if proc.poll() is not None:
                    return "gone"
                try:
                    http_json("GET", url + "/status", None, 10)
                    return "up"
                except (OSError, WebDriverError):
                    return None
            state = wait_for(ready, 60, "WebKitWebDriver")
            if state == "up":
                self.driver = proc
                self.driver_url = url
                return
        raise RuntimeError("WebKitWebDriver did not start")

    # ---- the program
    def open(self, args=(), name=None, timeout=120):
        """Starts the program through the driver; answers the session, in the main window."""
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program_path(), "args": list(args)}}}}
        value = http_json("POST", self.driver_url + "/session", caps, timeout)
        s = Session(self.driver_url, value["sessionId"], "%s-%s" % (self.name, name or "s%d" % len(self._sessions)))
        self._sessions.append(s)
        s.set_script_timeout(60)
        return s

    def launch(self, args=(), env=None, **kw):
        """Starts the program directly (no driver): answers the Popen. stdout/stderr are pipes."""
        full = dict(self.env)
        full.pop("VZ_AUTOMATION", None)
        full.update(env or {})
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        p = self._spawn([program_path(), *args], env=full, **kw)
        self._launched.append(p)
        return p

    def program_pids(self):
        """The running program's processes (the program itself, not its web processes)."""
        me = os.path.realpath(program_path())
        pids = set()
        for p in self._procs:
            for pid in [p.pid] + _descendants(p.pid):
                exe = _exe_of(pid)
                if exe and os.path.realpath(exe.replace(" (deleted)", "")) == me:
                    pids.add(pid)
        return sorted(pids)

    def web_processes(self):
        """The program's WebKit web processes (where its pages run)."""
        pids = set()
        for p in self._procs:
            for pid in _descendants(p.pid):
                exe = _exe_of(pid)
                if exe and os.path.basename(exe.replace(" (deleted)", "")) == "WebKitWebProcess":
                    pids.add(pid)
        return sorted(pids)

    def models_dir(self):
        ident = os.environ.get("VZ_BUNDLE_IDENTIFIER", "io.ostrel.voice")
        return os.path.join(self.data_home, ident, "models")

    def screen_pixel(self, x, y):
        """The (r, g, b) the X screen shows at x, y now."""
        with open(os.path.join(self.fbdir, "Xvfb_screen0"), "rb") as f:
            xwd = f.read()
        fields = struct.unpack(">25I", xwd[:100])
        offset = fields[0] + fields[19] * 12 + y * fields[12] + x * 4
        px = xwd[offset:offset + 4]
        return (px[2], px[1], px[0]) if fields[7] == 0 else (px[1], px[2], px[3])

    def screen(self, name):
        """Saves the whole X screen as $VZ_BUILD_DIR/screenshots/<desktop>-<name>.png."""
        with open(os.path.join(self.fbdir, "Xvfb_screen0"), "rb") as f:
            xwd = f.read()
        return xwd_to_png(xwd, os.path.join(screenshot_dir(), "%s-%s.png" % (self.name, name)))

    def x(self, *cmd, timeout=60):
        """Runs an X client (xdotool, xprop, ...) on this display; answers its standard output."""
        r = subprocess.run(list(cmd), env=self.env, capture_output=True, timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    def x_window(self, label, timeout=30):
        """The X window id of the program's window with that label (its WM_WINDOW_ROLE)."""
        def find():
            try:
                ids = self.x("xdotool", "search", "--onlyvisible", "--name", ".").split()
            except RuntimeError:
                return None
            for wid in ids:
                role = self.x("xprop", "-id", wid, "WM_WINDOW_ROLE")
                if role.strip().endswith('"%s"' % label):
                    return wid
            return None
        return wait_for(find, timeout, "the X window of %r" % label, interval=0.1)

    def x_geometry(self, wid):
        """(x, y, width, height) of an X window, as the X server has it."""
        out = self.x("xwininfo", "-id", wid)
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def close(self):
        for s in self._sessions:
            s.delete()
        self._sessions = []
        # Whatever the driver left running, then the servers.
        pids = []
        for p in self._procs:
            pids += _descendants(p.pid)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for p in reversed(self._procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except OSError:
                    p.kill()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                pass
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()
        self._procs = []
        if getattr(self, "_log", None):
            self._log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def embedded_page():
    """The bytes of the page the build embedded: the web UI's index.html, else the placeholder."""
    dist = os.environ.get("VZ_UI_DIST_DIR", "")
    page = os.path.join(dist, "index.html")
    if dist and os.path.exists(page):
        with open(page, "rb") as f:
            return f.read()
    with open(os.path.join(os.environ["VZ_SOURCE_DIR"], "app", "config", "placeholder", "index.html"), "rb") as f:
        return f.read()


def identifier():
    return os.environ.get("VZ_BUNDLE_IDENTIFIER", "io.ostrel.voice")
