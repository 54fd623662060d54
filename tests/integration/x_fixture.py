"""A private X server (Xvfb) for one test, the paste target window, and xclip as the other
clipboard client."""
import os
import shutil
import subprocess
import tempfile
import threading
import time


def _wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(0.01)


class XServer:
    """Xvfb on a display number it picks itself; with xtest=False the XTEST extension is off."""

    def __init__(self, xtest=True):
        read_fd, write_fd = os.pipe()
        cmd = ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
               "-screen", "0", "640x480x24"]
        if not xtest:
            cmd += ["-extension", "XTEST"]
        self.proc = subprocess.Popen(cmd, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    self.proc.kill()
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        self._children = []

    def env(self, **extra):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def run(self, *cmd, input=None, timeout=60):
        return subprocess.run(list(cmd), input=input, capture_output=True, env=self.env(), timeout=timeout)

    def spawn(self, *cmd, **kw):
        p = subprocess.Popen(list(cmd), env=self.env(), **kw)
        self._children.append(p)
        return p

    # ---- the CLIPBOARD selection, through xclip ----

    def clipboard_text(self):
        """The clipboard's UTF-8 text as bytes, or None when no client offers text."""
        p = self.run("xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING")
        return p.stdout if p.returncode == 0 else None

    def clipboard_targets(self):
        p = self.run("xclip", "-selection", "clipboard", "-o", "-t", "TARGETS")
        return p.stdout.decode().split() if p.returncode == 0 else []

    def copy(self, data, target="UTF8_STRING"):
        """Makes an xclip process the clipboard's owner, holding `data` (bytes) as `target`.
        Returns the process; it ends when another client takes the clipboard."""
        p = self.spawn("xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i",
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(data)
        p.stdin.close()
        _wait(lambda: target in self.clipboard_targets(), 30, "xclip to own the clipboard")
        return p

    def wait_clipboard(self, expected, timeout=30):
        _wait(lambda: self.clipboard_text() == expected, timeout,
              "the clipboard to hold %r (it holds %r)" % (expected, self.clipboard_text()))

    def close(self):
        for p in self._children:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class PasteTarget:
    """The test window: one focused text field whose contents it writes to a file."""

    def __init__(self, xserver):
        tool = os.path.join(os.environ["VZ_BUILD_DIR"], "tests", "tools", "paste-target", "vz-paste-target")
        self._dir = tempfile.mkdtemp(prefix="vz-paste-")
        self._file = os.path.join(self._dir, "field")
        self.proc = xserver.spawn(tool, self._file, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._lines = []
        self._cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        with self._cv:
            if not self._cv.wait_for(lambda: "focused" in self._lines, 20):
                raise TimeoutError("the paste target never got the focus")

    def _read(self):
        for line in self.proc.stdout:
            with self._cv:
                self._lines.append(line.decode().strip())
                self._cv.notify_all()

    def text(self):
        try:
            with open(self._file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def wait_text(self, expected, timeout=30):
        _wait(lambda: self.text() == expected, timeout,
              "the field to hold %r (it holds %r)" % (expected, self.text()))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self._dir, ignore_errors=True)
