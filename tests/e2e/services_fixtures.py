"""What the tests of the shell services need beside vzdesktop: the two windows with the shell
alone in them, the data folder, the program's standard error, a real Secret Service on a bus of
the test's own, and another X client that holds a hot key.

Standard library only.
"""
import os
import shutil
import subprocess
import tempfile
import threading
import time

import vzdesktop as vd
from test_bridge import WIDGET

KEYRING_PASSWORD = "vz-e2e-keyring-password"
SECRETS_NAME = "org.freedesktop.secrets"


def data_folder(desktop):
    """The program's data folder, `$XDG_DATA_HOME/<identifier>`."""
    return os.path.join(desktop.data_home, vd.identifier())


def program_stderr(desktop):
    """What the program (and its driver) wrote to standard error so far: the driver runs the
    program with its own standard streams, which go to its log."""
    with open(os.path.join(desktop.root, "driver.log"), "rb") as f:
        return f.read().decode("utf-8", "replace")


def shell_windows(desktop, session):
    """Both windows showing a page of ours without the interface: answers (main, widget)
    handles. The interface's own widget is waited for and closed first, so that nothing of the
    interface's start-up can come in later and race the test."""
    session.wait_loaded()
    main = session.window_handle()
    vd.wait_for(lambda: "widget" in session.invoke("plugin:window|get_all_windows"), 30,
                "the interface to create its widget")
    session.blank_page()
    session.without_window("widget")
    session.invoke("plugin:webview|create_webview_window", {"options": WIDGET})
    widget = session.switch_to_label("widget")
    session.wait_loaded()
    session.switch_to(main)
    return main, widget


def listen(session, event):
    """Subscribes the current window's page to `event`; answers (listener id, channel id)."""
    channel = session.new_channel()
    listener = session.invoke("plugin:event|listen", {"event": event, "target": {"kind": "Any"},
                                                      "handler": {"__vzChannel": channel}})
    return listener, channel


def files_holding(root, needle):
    """The files under `root` whose bytes hold `needle` (bytes)."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


# ---------------------------------------------------------------------------------------------
# A real Secret Service


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A D-Bus session bus of the test's own that activates nothing (no service folders), so
    nothing of the machine's starts behind the test's back; with `keyring`, gnome-keyring's
    Secret Service on it, its login keyring made and unlocked with a test password, its files
    in a home of its own (the user's keyring, not the program's data folder).

    `address` goes into the program's environment as DBUS_SESSION_BUS_ADDRESS.
    """

    def __init__(self, keyring=True):
        self.root = tempfile.mkdtemp(prefix="vz-e2e-bus-")
        self._procs = []
        try:
            run = os.path.join(self.root, "run")
            os.mkdir(run, 0o700)
            self.env = dict(os.environ)
            for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                self.env.pop(k, None)
            for k, d in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache")):
                os.makedirs(os.path.join(self.root, d))
                self.env[k] = os.path.join(self.root, d)
            self.env["XDG_RUNTIME_DIR"] = run
            conf = os.path.join(self.root, "bus.conf")
            with open(conf, "w") as f:
                f.write(BUS_CONFIG % run)
            r, w = os.pipe()
            bus = self._spawn(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=%d" % w],
                              pass_fds=(w,))
            os.close(w)
            self.address = vd._read_line_from_fd(r, bus, "dbus-daemon")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
            if keyring:
                keyring_proc = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock",
                                            "--components=secrets"], stdin=subprocess.PIPE)
                # It reads the password up to the end of its input.
                keyring_proc.stdin.write(KEYRING_PASSWORD.encode())
                keyring_proc.stdin.close()
                vd.wait_for(lambda: keyring_proc.poll() is not None or self.has_owner(SECRETS_NAME), 30,
                            "the Secret Service on the test's bus")
                if keyring_proc.poll() is not None:
                    raise RuntimeError("gnome-keyring-daemon ended with %s" % keyring_proc.returncode)
        except BaseException:
            self.close()
            raise

    def _spawn(self, cmd, **kw):
        p = subprocess.Popen(cmd, env=self.env, start_new_session=True, preexec_fn=vd._die_with_parent,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        self._procs.append(p)
        return p

    def has_owner(self, name):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.NameHasOwner", name],
                           env=self.env, capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "true" in r.stdout

    def secret_tool(self, *args):
        """secret-tool on this bus: (exit status, standard output)."""
        r = subprocess.run(["secret-tool", *args], env=self.env, capture_output=True, text=True, timeout=20)
        return r.returncode, r.stdout

    def close(self):
        for p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(10)
        self._procs = []
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------------------------
# Another application's hot key


def key_grabber_path():
    path = os.path.join(vd.build_dir(), "tests", "tools", "x-key-grabber", "vz-x-key-grabber")
    if not os.path.exists(path):
        raise RuntimeError("vz-x-key-grabber is not built: " + path)
    return path


class KeyGrabber:
    """Another X client on the desktop's display holding a chord (tests/tools/x-key-grabber).
    `state` is "grabbed" or "taken"; `events` collects "pressed" and "released" as they come."""

    def __init__(self, desktop, keysym, *modifiers):
        self.proc = subprocess.Popen([key_grabber_path(), keysym, *modifiers], env=desktop.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, preexec_fn=vd._die_with_parent)
        self.state = self.proc.stdout.readline().strip()
        if not self.state:
            raise RuntimeError("vz-x-key-grabber did not start: " + self.proc.stderr.read())
        self.events = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.events.append(line.strip())

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self._reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def hold_keys(desktop, keys, seconds):
    """Presses `keys` (xdotool's "ctrl+shift+space"), holds them, lets go."""
    desktop.x("xdotool", "keydown", keys)
    time.sleep(seconds)
    desktop.x("xdotool", "keyup", keys)
