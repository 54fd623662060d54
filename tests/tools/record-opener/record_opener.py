#!/usr/bin/env python3
"""A stand-in for the desktop's default handler of web, mail and telephone addresses: a desktop
entry in a private XDG_DATA_HOME, made the default for x-scheme-handler/http, https, mailto and
tel by a mimeapps.list in a private XDG_CONFIG_HOME, whose command appends each address it is
asked to open to a log file, one a line, instead of opening it.

As a module (integration tests):

    with RecordOpener() as opener:
        subprocess.run([...], env=opener.env(os.environ))   # the program under test
        assert opener.wait_opened(1) == ["https://..."]

From the command line:

    record_opener.py install ROOT   writes ROOT/data/applications/vz-record-opener.desktop and
                                    ROOT/config/mimeapps.list; addresses go to ROOT/opened.log;
                                    prints XDG_DATA_HOME=... and XDG_CONFIG_HOME=... lines
    record_opener.py record LOG ADDRESS...   what the desktop entry runs
    record_opener.py selftest       installs into a temporary folder and opens an address with
                                    `gio open`, as the desktop would
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

DESKTOP_ID = "vz-record-opener.desktop"
SCHEMES = ("http", "https", "mailto", "tel")


def _exec_arg(text):
    # A quoted argument of a desktop entry's Exec key; refuse what would need escaping rather
    # than get the two levels of escaping wrong.
    if any(c in text for c in '"`$\\%\n'):
        raise ValueError("path not usable in a desktop entry: %r" % text)
    return '"%s"' % text


def install(root):
    """Writes the entry and the defaults under `root`; returns (data_home, config_home, log)."""
    data_home = os.path.join(root, "data")
    config_home = os.path.join(root, "config")
    log = os.path.join(root, "opened.log")
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config_home, exist_ok=True)
    exec_line = " ".join([_exec_arg(sys.executable), _exec_arg(os.path.abspath(__file__)), "record",
                          _exec_arg(log), "%u"])
    with open(os.path.join(apps, DESKTOP_ID), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=VeziriVivur test opener\n"
                "Exec=%s\nMimeType=%s\nNoDisplay=true\nTerminal=false\n"
                % (exec_line, "".join("x-scheme-handler/%s;" % s for s in SCHEMES)))
    defaults = "[Default Applications]\n" + "".join(
        "x-scheme-handler/%s=%s\n" % (s, DESKTOP_ID) for s in SCHEMES)
    # The current place for user defaults, and the older one that some readers still look at.
    for path in (os.path.join(config_home, "mimeapps.list"), os.path.join(apps, "mimeapps.list")):
        with open(path, "w") as f:
            f.write(defaults)
    return data_home, config_home, log


def record(log, addresses):
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for a in addresses:
            os.write(fd, (a + "\n").encode("utf-8", "surrogateescape"))
    finally:
        os.close(fd)


def read_log(log):
    try:
        with open(log, "rb") as f:
            return f.read().decode("utf-8", "surrogateescape").splitlines()
    except FileNotFoundError:
        return []


class RecordOpener:
    """A temporary recorder; `env(base)` is `base` with the XDG folders pointed at it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vz-record-opener-")
        self.data_home, self.config_home, self.log = install(self.root)

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["XDG_DATA_HOME"] = self.data_home
        env["XDG_CONFIG_HOME"] = self.config_home
        return env

    def opened(self):
        return read_log(self.log)

    def wait_opened(self, count, timeout=20):
        """The recorded addresses once there are at least `count` of them."""
        deadline = time.monotonic() + timeout
        while len(self.opened()) < count:
            if time.monotonic() > deadline:
                raise TimeoutError("expected %d opened addresses, have %r" % (count, self.opened()))
            time.sleep(0.02)
        return self.opened()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def selftest():
    with RecordOpener() as opener:
        env = opener.env()
        env.pop("DISPLAY", None)
        address = "https://example.com/login?redirect=vezirivivur%3A%2F%2Fauth&state=00ff"
        subprocess.run(["gio", "open", address], env=env, check=True, timeout=30)
        subprocess.run(["gio", "open", "mailto:someone@example.com"], env=env, check=True, timeout=30)
        got = opener.wait_opened(2)
        if sorted(got) != sorted([address, "mailto:someone@example.com"]):
            print("record-opener selftest: recorded %r" % got, file=sys.stderr)
            return 1
    print("record-opener selftest: ok")
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "record" and len(argv) >= 3:
        record(argv[2], argv[3:])
        return 0
    if len(argv) == 3 and argv[1] == "install":
        data_home, config_home, _ = install(os.path.abspath(argv[2]))
        print("XDG_DATA_HOME=" + data_home)
        print("XDG_CONFIG_HOME=" + config_home)
        return 0
    if len(argv) == 2 and argv[1] == "selftest":
        return selftest()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
