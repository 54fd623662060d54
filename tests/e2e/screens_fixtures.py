"""What the tests of the screens need around the real program: the model host's stand-in (loopback
HTTPS with a test certificate for huggingface.co, reached through a CONNECT proxy that tunnels
only to it), the persisted record put in place before the interface starts, the tabs, the export
files as the screens must write them (worked out here, independently of the interface), and
waits for downloaded files.

Standard library only; https_fixture.py comes from tests/integration.
"""
import datetime
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))

import vzdesktop as vd  # noqa: E402
from https_fixture import ConnectProxy, HttpsServer, TestCA, pattern_bytes  # noqa: E402,F401

MODEL_HOST = "huggingface.co"
MODEL_FOLDER = "/ggerganov/whisper.cpp/resolve/main/"
STATE_KEY = "vezirivivur.state"
HISTORY_CSV = "vezirivivur-history.csv"
DICTIONARY_JSON = "vezirivivur-dictionary.json"

# Proxy settings of the outer environment must not reach the program; the tests set their own.
PROXY_VARS = ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
              "HTTP_PROXY", "http_proxy")


# ---------------------------------------------------------------------------------------------
# The model host


class _HostIssuer:
    """Hands HttpsServer a certificate for the model host's name instead of localhost."""

    def __init__(self, ca, names):
        self.ca = ca
        self.names = names

    def issue(self):
        return self.ca.issue(names=self.names, ips=())


class TunnelProxy(ConnectProxy):
    """An HTTP proxy on loopback that tunnels CONNECT to one host name and port only, to a
    loopback port, and records every request line it is sent."""

    def __init__(self, host, port, to_port):
        allowed = "%s:%d" % (host, port)

        def route(line):
            parts = line.split(" ")
            return to_port if len(parts) == 3 and parts[:2] == ["CONNECT", allowed] else None

        super().__init__(route=route, idle_seconds=60)

    def request_lines(self):
        return self.connects()


class ModelHost:
    """The model host under its real name: HTTPS on loopback with a certificate for
    huggingface.co from a test root, behind a proxy that tunnels only huggingface.co:443 to it.
    `env` is what the program needs to reach it: the proxy and the extra root."""

    def __init__(self):
        self.ca = TestCA("VeziriVivur Model Host Test Root")
        try:
            self.server = HttpsServer(_HostIssuer(self.ca, (MODEL_HOST,)))
            self.proxy = TunnelProxy(MODEL_HOST, 443, self.server.port)
        except BaseException:
            self.ca.cleanup()
            raise
        self.env = {v: None for v in PROXY_VARS}
        self.env.update({"HTTPS_PROXY": self.proxy.url, "VZ_TEST_EXTRA_ROOT_CA": self.ca.cert})

    def serve_model(self, file, **route):
        """Answers the catalogue's address of `file` (a Route of https_fixture); answers the path."""
        path = MODEL_FOLDER + file
        self.server.route(path, **route)
        return path

    def close(self):
        self.proxy.close()
        self.server.close()
        self.ca.cleanup()


# ---------------------------------------------------------------------------------------------
# The program's record and its tabs


def start_with_record(session, record):
    """Puts `record` under the interface's storage key and starts the page afresh on it."""
    session.wait_loaded()
    session.execute("localStorage.setItem(arguments[0], arguments[1]);", STATE_KEY, json.dumps(record))
    session.navigate("vz://localhost/")
    session.wait_loaded()
    vd.wait_for(lambda: session.find_all("nav button"), 20, "the tab bar")


def stored_record(session):
    text = session.execute("return localStorage.getItem(arguments[0]);", STATE_KEY)
    return json.loads(text) if text else None


def open_tab(session, label):
    def pick():
        for b in session.find_all("nav button"):
            if b.text().strip() == label:
                b.click()
                return b
        return None
    button = vd.wait_for(pick, 20, "the tab %r" % label)
    vd.wait_for(lambda: button.attribute("aria-current") == "page", 30, "the tab %r to open" % label)


def button_with_text(session, text, within="body"):
    """The first button under `within` whose text, trimmed, is `text`."""
    def find():
        for b in session.find_all(within + " button"):
            if b.text().strip() == text:
                return b
        return None
    return vd.wait_for(find, 20, "the button %r" % text)


def program_log(desktop):
    """What the program and the driver wrote so far (the program's standard error goes there)."""
    with open(os.path.join(desktop.root, "driver.log"), "rb") as f:
        return f.read().decode(errors="replace")


# ---------------------------------------------------------------------------------------------
# The export files as they must be, worked out here from the record


def iso_utc_ms(at_ms):
    seconds, ms = divmod(at_ms, 1000)
    t = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return "%s.%03dZ" % (t.strftime("%Y-%m-%dT%H:%M:%S"), ms)


def history_csv(history):
    lines = ["timestamp,source,words,durationMs,text"]
    for e in history:
        lines.append(",".join([iso_utc_ms(e["at"]), e["source"], str(e["wordCount"]), str(e["durationMs"]),
                               '"' + e["text"].replace('"', '""') + '"']))
    return "\n".join(lines).encode("utf-8")


def dictionary_json(dictionary):
    # Two spaces a level, ", " only at line ends, ": " after names, no line feed at the end.
    return json.dumps(dictionary, indent=2, ensure_ascii=False).encode("utf-8")


def write_user_dirs(desktop, download_dir_value):
    """The user's folder settings as xdg-user-dirs writes them, e.g. '$HOME/Downloads'."""
    with open(os.path.join(desktop.config_home, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write("# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"%s\"\n"
                % download_dir_value)


def wait_for_file(path, expected, timeout=20):
    """Waits until `path` holds `expected` (a download is written in pieces); answers the bytes
    it holds at the end, so that a caller's comparison shows the difference."""
    def read():
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None
    try:
        vd.wait_for(lambda: read() == expected, timeout, "%s to be written" % path, interval=0.1)
    except TimeoutError:
        pass
    return read()


def folder_listing(path):
    try:
        return sorted(os.listdir(path))
    except FileNotFoundError:
        return None


def mean_luminance(png_path, left, top, right, bottom):
    """The mean brightness (0 to 255) of a rectangle of a page picture."""
    width, height, rows = vd.read_png_rgb(png_path)
    total, n = 0, 0
    for y in range(max(0, int(top)), min(height, int(bottom))):
        row = rows[y]
        for x in range(max(0, int(left)), min(width, int(right))):
            r, g, b = row[3 * x:3 * x + 3]
            total += 0.2126 * r + 0.7152 * g + 0.0722 * b
            n += 1
    return total / n if n else None
