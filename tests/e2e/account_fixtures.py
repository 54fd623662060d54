"""What the account and update tests need around the real program: a Secret Service in the
desktop's D-Bus session, a recording default browser, the store file, a loopback update server
with minisign keys of the test's own, a program that reports another version, an installed copy
of the program, and a session in a program that has restarted.

Standard library only, on top of vzdesktop. See README.md in this folder.
"""
import base64
import hashlib
import json
import os
import re
import secrets
import shutil
import struct
import subprocess
import sys

import vzdesktop as vd

_SOURCE = os.environ.get("VZ_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(_SOURCE, "tests", "integration"))
sys.path.insert(0, os.path.join(_SOURCE, "tests", "tools", "record-opener"))
from https_fixture import HttpsServer, TestCA  # noqa: E402
import record_opener  # noqa: E402

STORE_FILE = "ostrel-voice-auth.json"
LEGACY_KEY = "ostrel.auth.token"
TOKEN_ATTRIBUTE = ("entry", "account-token")
TOKEN_LABEL = "VeziriVivur account token"
KEYRING_PASSWORD = b"vz-e2e-keyring"
TOKEN_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"


def new_token(length=43):
    """A token of the service's shape: "ost_" and `length` of [A-Za-z0-9_-], "_" and "-" among them."""
    body = "".join(secrets.choice(TOKEN_ALPHABET) for _ in range(length - 2))
    return "ost_" + body[: length // 2] + "_-" + body[length // 2:]


def program_version():
    """The version the build gives the program (the project's version)."""
    with open(os.path.join(_SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*\S+\s+VERSION\s+(\d+\.\d+\.\d+)", f.read()).group(1)


def newer_version(version):
    """A higher version written with as many characters (the version text is replaced in place)."""
    major, minor, patch = (int(p) for p in version.split("."))
    for candidate in ("%d.%d.0" % (major, minor + 1), "%d.%d.%d" % (major, minor, patch + 1), "%d.0.0" % (major + 1)):
        if len(candidate) == len(version):
            return candidate
    raise ValueError("no higher version of the same length as %r" % version)


# ---------------------------------------------------------------------------------------------
# The Secret Service


class Keyring:
    """gnome-keyring's Secret Service on the desktop's session bus, its login keyring created and
    unlocked with a test password, its files in the desktop's XDG_DATA_HOME. Start it before the
    program: a bus with nothing on it would start the machine's own keyring on demand."""

    def __init__(self, desktop):
        self.desktop = desktop
        r, w = os.pipe()
        # The desktop ends it with everything else it started.
        desktop._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                       stdin=r, env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(r)
        # It reads the password up to the end of its input.
        os.write(w, KEYRING_PASSWORD)
        os.close(w)
        vd.wait_for(self._up, 30, "the Secret Service on the test bus", interval=0.1)

    def _up(self):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
                           env=self.desktop.env, capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "true" in r.stdout

    def items(self):
        """Every item that carries the token's attribute, as dicts of secret-tool's fields (label,
        secret, schema; it writes the attributes themselves on standard error)."""
        r = subprocess.run(["secret-tool", "search", "--all", *TOKEN_ATTRIBUTE], env=self.desktop.env,
                           capture_output=True, text=True, timeout=20)
        items = []
        for line in r.stdout.splitlines():
            if line.startswith("["):  # each item begins with its path
                items.append({})
            elif " = " in line and items:
                k, v = line.split(" = ", 1)
                items[-1][k] = v
        return items

    def token(self):
        """The token entry's secret, or None."""
        r = subprocess.run(["secret-tool", "lookup", *TOKEN_ATTRIBUTE], env=self.desktop.env,
                           capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 and r.stdout else None


# ---------------------------------------------------------------------------------------------
# The browser and the store file


class Browser:
    """The desktop's default handler of https addresses: records what it is asked to open, in the
    desktop's own XDG folders (install before the program starts)."""

    def __init__(self, desktop):
        data_home, config_home, self.log = record_opener.install(desktop.root)
        if (data_home, config_home) != (desktop.data_home, desktop.config_home):
            raise RuntimeError("the recorder must live in the desktop's XDG folders")

    def opened(self):
        return record_opener.read_log(self.log)

    def wait_opened(self, count, timeout=20):
        return vd.wait_for(lambda: len(self.opened()) >= count and self.opened(), timeout,
                           "%d address(es) opened in the browser" % count)


def store_path(desktop):
    return os.path.join(desktop.data_home, vd.identifier(), STORE_FILE)


def read_store(desktop):
    """The store file's object, or None when there is no file."""
    try:
        with open(store_path(desktop)) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def write_store(desktop, obj):
    os.makedirs(os.path.dirname(store_path(desktop)), exist_ok=True)
    with open(store_path(desktop), "w") as f:
        json.dump(obj, f, indent=2)


def files_holding(root, needle):
    """Files under `root` whose bytes hold `needle` (a text) in the clear."""
    found = []
    want = needle.encode()
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    if want in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


def driver_log(desktop):
    """What the driver and the program it started wrote (the pages' console among it)."""
    with open(os.path.join(desktop.root, "driver.log"), "rb") as f:
        return f.read().decode(errors="replace")


# ---------------------------------------------------------------------------------------------
# Self-update: keys, the server, the programs


class SigningKey:
    """A minisign key pair made by `minisign -G -W` (no password)."""

    def __init__(self, folder, name="update"):
        os.makedirs(folder, exist_ok=True)
        self.public_file = os.path.join(folder, name + ".pub")
        self.secret_file = os.path.join(folder, name + ".key")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.public_file, "-s", self.secret_file],
                       check=True, capture_output=True, timeout=30)
        with open(self.public_file, "rb") as f:
            text = f.read()
        self.public_base64 = base64.b64encode(text).decode()
        # "untrusted comment: minisign public key <id>", the id as minisign prints it.
        self.key_id = re.search(rb"minisign public key ([0-9A-F]+)", text).group(1).decode()

    def sign(self, path, version, comment=None):
        """The Base64 of the signature file `minisign -S` writes for `path` as release `version`
        (the trusted comment "vezirivivur VERSION", unless `comment` is given), as a manifest
        carries it."""
        comment = comment if comment is not None else "vezirivivur " + version
        sig = path + ".minisig"
        subprocess.run(["minisign", "-S", "-s", self.secret_file, "-m", path, "-x", sig, "-t", comment],
                       check=True, capture_output=True, timeout=60)
        with open(sig, "rb") as f:
            data = f.read()
        os.unlink(sig)
        return base64.b64encode(data).decode()


class UpdateServer:
    """The maker's update server on loopback HTTPS, with a test CA of its own."""

    def __init__(self):
        self.ca = TestCA("VeziriVivur e2e Update Root")
        self.https = HttpsServer(self.ca)
        self.origin = "https://127.0.0.1:%d" % self.https.port

    def env(self, key):
        """The program's settings that point its updater here and make it trust `key`."""
        return {"VZ_TEST_UPDATE_ORIGIN": self.origin, "VZ_TEST_EXTRA_ROOT_CA": self.ca.cert,
                "VZ_TEST_UPDATER_PUBKEY": key.public_base64}

    @staticmethod
    def manifest_path(current_version):
        return "/api/updates/voice/linux/x86_64/%s" % current_version

    def offer(self, current_version, version, package, signature, **package_route):
        """Answers the check from `current_version` with `version`, whose package is the file
        `package` (read now), served under /packages/... with `package_route` (gate, close_after)."""
        with open(package, "rb") as f:
            body = f.read()
        path = "/packages/vezirivivur-%s-%s" % (version, secrets.token_hex(4))
        self.https.route(path, body=body, **package_route)
        manifest = {"version": version, "url": self.origin + path, "signature": signature,
                    "notes": "A test release", "pub_date": "2025-06-01T12:00:00Z"}
        self.https.route(self.manifest_path(current_version), body=json.dumps(manifest).encode())
        return path

    def no_update(self, current_version):
        self.https.route(self.manifest_path(current_version), status=204, body=b"")

    def requested(self, path):
        return [r["path"] for r in self.https.requests_for(path)]

    def close(self):
        self.https.close()
        self.ca.cleanup()


def elf_section(data, name):
    """(offset, size) of a section of a 64-bit little-endian ELF file."""
    if data[:6] != b"\x7fELF\x02\x01":
        raise ValueError("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    def header(i):
        name_at, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        return name_at, offset, size
    _, strings, _ = header(shstrndx)
    for i in range(shnum):
        name_at, offset, size = header(i)
        if data[strings + name_at:data.index(b"\0", strings + name_at)] == name.encode():
            return offset, size
    raise ValueError("no section " + name)


def program_reporting(version, folder, old_version=None):
    """A copy of the built program stamped with another version. The program holds its version
    as one text in its read-only data and takes it from there at run time, for what it reports
    and for the updater's check, so the copy is the real program at that version; the text is
    replaced in place (same length) and nothing else differs (the debugging information, which
    the program never reads, keeps the old text)."""
    old_version = old_version or program_version()
    if len(version) != len(old_version):
        raise ValueError("the versions must have the same length")
    with open(vd.program_path(), "rb") as f:
        data = bytearray(f.read())
    offset, size = elf_section(data, ".rodata")
    text = old_version.encode() + b"\0"
    found = [m.start() + offset for m in re.finditer(re.escape(text), bytes(data[offset:offset + size]))
             if data[m.start() + offset - 1] not in b"0123456789."]
    if len(found) != 1:
        raise RuntimeError("expected the version text %r once in the program's read-only data, found it %d times"
                           % (old_version, len(found)))
    data[found[0]:found[0] + len(version)] = version.encode()
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "vezirivivur-" + version)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)
    return path


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class InstalledProgram:
    """A copy of the program in an install folder of the desktop's, run in place of the build
    (an update replaces the running file, which must not be the build's). While it is entered,
    the desktop starts that copy."""

    def __init__(self, desktop):
        self.folder = os.path.join(desktop.root, "install")
        os.makedirs(self.folder, exist_ok=True)
        self.path = os.path.join(self.folder, "vezirivivur")
        shutil.copy2(vd.program_path(), self.path)
        self.original = digest(self.path)
        self._saved = None

    def __enter__(self):
        self._saved = os.environ["VZ_PROGRAM"]
        os.environ["VZ_PROGRAM"] = self.path
        return self

    def __exit__(self, *exc):
        os.environ["VZ_PROGRAM"] = self._saved

    def folder_names(self):
        return sorted(os.listdir(self.folder))

    def digest(self):
        return digest(self.path)


def start_installed(test, name, env):
    """A desktop running the installed copy with `env`, and a blank page of ours in it, all ended
    with `test`: (desktop, installed program, session, program pid)."""
    d = vd.Desktop(name, env=env)
    test.addCleanup(d.close)
    installed = InstalledProgram(d)
    installed.__enter__()
    test.addCleanup(installed.__exit__)
    s = d.open(name="page")
    s.blank_page()
    [pid] = d.program_pids()
    return d, installed, s, pid


def helpers_of(pid):
    """The processes that `pid` started (its web views' helpers), with their state letters."""
    out = {}
    for child in vd._descendants(pid):
        try:
            with open("/proc/%d/stat" % child) as f:
                stat = f.read()
        except OSError:
            continue
        out[child] = stat[stat.rfind(")") + 2]
    return out


def attach(desktop, name, timeout=60):
    """A session in the program that runs now, after a restart: the restarted program opens the
    same inspector address as the one the driver started, and a second driver joins it there."""
    pids = vd.wait_for(desktop.program_pids, timeout, "the program")
    with open("/proc/%d/environ" % pids[0], "rb") as f:
        env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    target = env[b"WEBKIT_INSPECTOR_SERVER"].decode()
    log = open(os.path.join(desktop.root, "driver-%s.log" % name), "wb")
    port = vd._free_port()
    proc = desktop._spawn(["WebKitWebDriver", "--port=%d" % port, "--target=" + target], env=desktop.env,
                          stdout=log, stderr=subprocess.STDOUT)
    log.close()
    url = "http://127.0.0.1:%d" % port

    def up():
        if proc.poll() is not None:
            raise RuntimeError("the second driver ended")
        try:
            vd.http_json("GET", url + "/status", None, 2)
            return True
        except (OSError, vd.WebDriverError):
            return False
    vd.wait_for(up, 20, "the second driver")

    def session():
        try:
            return vd.http_json("POST", url + "/session", {"capabilities": {"alwaysMatch": {}}}, 20)
        except (OSError, vd.WebDriverError):
            return None
    value = vd.wait_for(session, timeout, "a session in the restarted program", interval=0.5)
    s = vd.Session(url, value["sessionId"], "%s-%s" % (desktop.name, name))
    desktop._sessions.append(s)
    s.set_script_timeout(60)
    return s


# ---------------------------------------------------------------------------------------------
# The interface, as a user finds it


_BY_TEXT_JS = r"""
const [selector, text] = arguments;
for (const el of document.querySelectorAll(selector)) if (el.textContent.trim() === text) return el;
return null;
"""

_STATUS_JS = r"""
for (const label of document.querySelectorAll("span")) {
  if (label.textContent.trim() !== "Status" || !label.nextElementSibling) continue;
  const value = label.nextElementSibling;
  const text = value.matches("span:not(:has(*))") ? value : value.querySelector("span");
  const button = value.querySelector("button");
  return {text: text ? text.textContent.trim() : null, button: button ? button.textContent.trim() : null};
}
return null;
"""


_STATUS_LAYOUT_JS = r"""
const label = [...document.querySelectorAll("span")].find((s) => s.textContent.trim() === "Status" && s.nextElementSibling);
const value = label.nextElementSibling;
const text = value.matches("span:not(:has(*))") ? value : value.querySelector("span");
const button = value.querySelector("button");
const css = (el) => getComputedStyle(el);
const out = {label: css(label).fontSize, text: {colour: css(text).color, fontSize: css(text).fontSize}};
if (button) {
  const b = css(button);
  out.button = {background: b.backgroundColor, colour: b.color, fontSize: b.fontSize, weight: b.fontWeight,
                radius: b.borderRadius, padding: b.padding, opacity: b.opacity,
                gap: button.getBoundingClientRect().left - text.getBoundingClientRect().right};
}
return out;
"""


def status_layout(session):
    """The Status row's styles as laid out: label size, the value's colour and size, the button's."""
    return session.execute(_STATUS_LAYOUT_JS)


def show_status_row(session):
    """Scrolls the Settings screen so that the Status row is in view (for pictures)."""
    session.execute("""
      const label = [...document.querySelectorAll("span")].find((s) => s.textContent.trim() === "Status");
      label.scrollIntoView({block: "center"});""")


def by_text(session, selector, text):
    """The first element matching `selector` whose text is `text`, or None."""
    found = session.execute(_BY_TEXT_JS, selector, text)
    return vd.Element(session, next(iter(found.values()))) if found else None


def wait_by_text(session, selector, text, timeout=20):
    return vd.wait_for(lambda: by_text(session, selector, text), timeout, "%s %r" % (selector, text))


def open_settings(session):
    """Goes to the Settings screen through its tab, as a user would."""
    session.wait_loaded()
    wait_by_text(session, "nav button", "Settings").click()
    vd.wait_for(lambda: session.execute(
        "const b = document.querySelector('nav button[aria-current=page]');"
        "return b && b.textContent.trim() === 'Settings';"), 30, "the Settings tab to be selected")


def status_row(session):
    """{"text": "Connected" | "Not connected", "button": "Connect to Ostrel" | None}."""
    return session.execute(_STATUS_JS)


def wait_status(session, text, timeout=20):
    last = []

    def ready():
        last[:] = [status_row(session)]
        return last[0] if last[0] and last[0].get("text") == text else None
    try:
        return vd.wait_for(ready, timeout, "the Status row to read %r" % text)
    except TimeoutError as e:
        raise TimeoutError("%s (it reads %r)" % (e, last[0] if last else None)) from None
