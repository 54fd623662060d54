"""What a whole dictation needs around the real program: speech in a private PulseAudio's
virtual microphone, a fixed-phrase model in the models folder, the paste target window and the
clipboard on the test's own X server, keys pressed through XTEST, a loopback HTTPS stand-in for
the maker's service, and the interface's persisted record written before the windows load it.
The Secret Service that holds the account token is the services' tests' SessionBus.

Standard library only; builds on the integration fixtures (pulse_fixture, https_fixture,
x_fixture) next door.
"""
import ctypes
import email.parser
import email.policy
import io
import json
import os
import select
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import wave
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))

from https_fixture import TestCA, TlsServer  # noqa: E402
from pulse_fixture import PulseServer, espeak_wav, sox_raw  # noqa: E402
from x_fixture import PasteTarget, XServer  # noqa: E402

import vzdesktop as vd  # noqa: E402
from services_fixtures import SessionBus  # noqa: E402  (a bus of the test's own with gnome-keyring)

__all__ = ["TestCA", "PulseServer", "PasteTarget", "Speech", "ServiceStandIn", "DesktopX", "SessionBus",
           "XTestKeys", "phrase_model", "UiState", "Dictating", "STATE_KEY"]

STATE_KEY = "vezirivivur.state"
TRANSCRIBE_PATH = "/api/proxy/transcribe"
CLEANUP_PATH = "/api/proxy"


# ---------------------------------------------------------------------------------------------
# Speech


class Speech:
    """A sentence spoken by espeak-ng, as raw samples in the microphone's format."""

    def __init__(self, text, pulse, folder, pad_seconds=0.0):
        self.text = text
        wav = os.path.join(folder, "speech-%d.wav" % abs(hash((text, pad_seconds))))
        espeak_wav(text, wav)
        raw = wav + ".raw"
        effects = ("pad", "0", str(pad_seconds)) if pad_seconds else ()
        sox_raw(wav, raw, pulse.fmt, pulse.rate, pulse.channels, effects)
        with open(raw, "rb") as f:
            self.data = f.read()
        self.pulse = pulse
        self.seconds = len(self.data) / (pulse.rate * pulse.frame_bytes)

    def play(self, chunk_seconds=0.01):
        """Speaks into the microphone at real-time pace, on a thread of its own; answers the
        thread, which ends when the whole speech has been played. As with a real microphone,
        what is played while nothing records is lost: the pipe source reads only while a
        stream records, so a piece that does not fit into the pipe is dropped, not waited for
        (each piece is smaller than PIPE_BUF, so it is written whole or not at all)."""
        frame = self.pulse.frame_bytes
        chunk = max(1, int(self.pulse.rate * chunk_seconds)) * frame
        assert chunk <= select.PIPE_BUF
        per_second = self.pulse.rate * frame
        data = self.data

        def run():
            fd = os.open(self.pulse.fifo, os.O_WRONLY | os.O_NONBLOCK)
            try:
                begin = time.monotonic()
                for offset in range(0, len(data), chunk):
                    delay = begin + offset / per_second - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    try:
                        os.write(fd, data[offset:offset + chunk])
                    except BlockingIOError:
                        pass
            finally:
                os.close(fd)

        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t


# ---------------------------------------------------------------------------------------------
# Models


def model_generator():
    path = os.path.join(vd.build_dir(), "tests", "tools", "ggml-model-gen", "ggml-model-gen")
    if not os.path.exists(path):
        raise RuntimeError("ggml-model-gen is not built: " + path)
    return path


def phrase_model(path, words, dims="test", seed=3):
    """A model that answers `words` (a list, each with its leading space) for any audio."""
    subprocess.run([model_generator(), "--out", path, "--dims", dims, "--seed", str(seed),
                    "--phrase", "|".join(words)], check=True, capture_output=True, timeout=120)
    return path


# ---------------------------------------------------------------------------------------------
# The test's X server seen as the integration fixtures' XServer: xclip as the other clipboard
# client, and the paste target window.


class DesktopX(XServer):
    def __init__(self, desktop):  # noqa: super().__init__ would start an X server of its own
        self.desktop = desktop
        self.display = desktop.display
        self.proc = None
        self._children = []

    def env(self, **extra):
        env = dict(self.desktop.env)
        env.update(extra)
        return env

    def close(self):
        for p in self._children:
            if p.poll() is None:
                p.kill()
            p.wait()
        self._children = []


# ---------------------------------------------------------------------------------------------
# The maker's service, on loopback


class ServiceStandIn:
    """HTTPS on 127.0.0.1 answering the two requests a dictation makes of the maker's service,
    as the web view sends them (with the CORS exchange a page of another origin needs), and
    recording each. `origin` is what VZ_TEST_SERVICE_ORIGIN names; `cert` the server's
    certificate, the one the web view is told to accept for that host (VZ_TEST_WEB_CERT)."""

    def __init__(self, ca):
        self.cert, key = ca.issue(names=("localhost",), ips=("127.0.0.1",))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, key)
        self.lock = threading.Lock()
        self.cv = threading.Condition(self.lock)
        self.requests = []   # the POSTs, in order
        self.preflights = []
        self.tls_failures = []
        self.transcribe_status = 200
        self.transcript = ""
        self.cleanup_status = 200
        self.cleaned = ""
        self.gate = None     # a threading.Event the transcription answer waits for
        self._server = TlsServer(self, ctx, _StandInHandler)
        self.port = self._server.server_address[1]
        self.origin = "https://127.0.0.1:%d" % self.port
        threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    def posts(self, path=None):
        with self.lock:
            return [r for r in self.requests if path is None or r["path"] == path]

    def wait_posts(self, path, count=1, timeout=30):
        with self.lock:
            ok = self.cv.wait_for(lambda: len([r for r in self.requests if r["path"] == path]) >= count, timeout)
        if not ok:
            raise TimeoutError("the stand-in never got %d request(s) for %s" % (count, path))
        return self.posts(path)

    def clear(self):
        with self.lock:
            self.requests.clear()
            self.preflights.clear()

    def close(self):
        if self.gate:
            self.gate.set()
        self._server.shutdown()
        self._server.server_close()


def parse_multipart(content_type, body):
    """[(name, filename, content type, bytes)] of a multipart/form-data body, in order."""
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    if not msg.is_multipart():
        return None
    parts = []
    for part in msg.iter_parts():
        parts.append((part.get_param("name", header="content-disposition"), part.get_filename(),
                      part.get_content_type() if part.get("content-type") else None,
                      part.get_payload(decode=True)))
    return parts


def read_wav(data):
    """(channels, rate, bits, header bytes, samples as ints) of a PCM WAV file."""
    with wave.open(io.BytesIO(data)) as w:
        channels, width, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
        frames = w.readframes(n)
    samples = [int.from_bytes(frames[i:i + 2], "little", signed=True) for i in range(0, len(frames), 2)]
    return channels, rate, width * 8, data[:44], samples


class _StandInHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _cors(self):
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")

    def _answer(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        self._cors()
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_OPTIONS(self):
        owner = self.server.owner
        with owner.lock:
            owner.preflights.append({"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
        self.send_response(204)
        self._cors()
        self.send_header("Access-Control-Allow-Methods", "POST")
        asked = self.headers.get("Access-Control-Request-Headers")
        if asked:
            self.send_header("Access-Control-Allow-Headers", asked)
        self.send_header("Access-Control-Max-Age", "600")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        owner = self.server.owner
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
        ctype = self.headers.get("Content-Type", "")
        if self.path == TRANSCRIBE_PATH and ctype.startswith("multipart/form-data"):
            record["parts"] = parse_multipart(ctype, body)
        elif ctype.startswith("application/json"):
            try:
                record["json"] = json.loads(body)
            except ValueError:
                record["json"] = None
        with owner.lock:
            owner.requests.append(record)
            owner.cv.notify_all()
            gate = owner.gate if self.path == TRANSCRIBE_PATH else None
        if self.path == TRANSCRIBE_PATH:
            if gate is not None:
                gate.wait(60)
            if owner.transcribe_status != 200:
                self._answer(owner.transcribe_status, b'{"error":"stand-in failure"}')
            else:
                self._answer(200, json.dumps({"text": owner.transcript}).encode())
        elif self.path == CLEANUP_PATH:
            if owner.cleanup_status != 200:
                self._answer(owner.cleanup_status, b'{"error":"stand-in failure"}')
            else:
                answer = {"id": "chatcmpl-standin", "object": "chat.completion",
                          "choices": [{"index": 0, "message": {"role": "assistant", "content": owner.cleaned},
                                       "finish_reason": "stop"}]}
                self._answer(200, json.dumps(answer).encode())
        else:
            self._answer(404, b'{"error":"no such route"}')


# ---------------------------------------------------------------------------------------------
# The interface's persisted record


class UiState:
    """Writes the interface's record into the page's local storage and starts the interface anew
    in the main window, so that both windows load it: the main window shows a page of ours
    without the interface, the widget (if the interface made one) is closed, the record is
    written, and the interface is loaded again, which makes the widget again."""

    def __init__(self, session):
        """`session` shows the interface now; its address is where the interface is loaded again."""
        self.s = session
        self.index = session.current_url()

    def restart(self, settings=None, dictionary=None, instructions=None, history=None):
        s = self.s
        s.blank_page()
        s.without_window("widget")
        record = s.execute("return localStorage.getItem(arguments[0]);", STATE_KEY)
        state = json.loads(record) if record else {}
        state.setdefault("settings", {})
        state["settings"].update(settings or {})
        if dictionary is not None:
            state["dictionary"] = dictionary
        if instructions is not None:
            state["customInstructions"] = instructions
        if history is not None:
            state["history"] = history
        s.execute("localStorage.setItem(arguments[0], arguments[1]);", STATE_KEY, json.dumps(state))
        s.navigate(self.index)
        s.wait_loaded()
        vd.wait_for(lambda: s.execute("return !!document.querySelector('[data-testid=mic-button]');"), 20,
                    "the main view")
        main = s.window_handle()
        s.switch_to_label("widget")
        s.wait_loaded()
        vd.wait_for(lambda: s.execute("return !!document.querySelector('[data-testid=widget-pill]');"), 20,
                    "the widget's pill")
        s.switch_to(main)


# ---------------------------------------------------------------------------------------------
# Keys straight through XTEST


class XTestKeys:
    """Presses the hot key through XTEST from this process (libXtst through ctypes): the moment
    the X server has the events is known to a fraction of a millisecond (XSync returns after the
    server handled them), and a press and its release can reach it together."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xt = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + display)
        self.codes = [self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(k)) for k in (b"Control_L", b"Shift_L", b"space")]

    def _send(self, down):
        for code in (self.codes if down else reversed(self.codes)):
            self.xt.XTestFakeKeyEvent(self.d, code, 1 if down else 0, 0)
        self.x.XSync(self.d, 0)
        return time.time() * 1000.0

    def down(self):
        return self._send(True)

    def up(self):
        return self._send(False)

    def tap(self):
        """Press and release in one go, as a key bounce or the briefest tap."""
        for code in self.codes:
            self.xt.XTestFakeKeyEvent(self.d, code, 1, 0)
        for code in reversed(self.codes):
            self.xt.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x.XSync(self.d, 0)
        return time.time() * 1000.0

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None


# ---------------------------------------------------------------------------------------------
# The program on a desktop, with what a dictation test does to it


HOTKEY = "ctrl+shift+space"  # what the widget registers for the default setting


class Dictating:
    """The program on `desktop`, in one WebDriver session, as a dictation test drives it: the
    interface started anew with a given record, the paste target focused, the hot key pressed
    through XTEST (xdotool, or `keys` from this process), the record button clicked through
    WebDriver, the phases of both views and the history read back."""

    def __init__(self, desktop, name="s"):
        self.desktop = desktop
        self.s = desktop.open(name=name)
        self.s.wait_loaded()
        self.main = self.s.window_handle()
        self.ui = UiState(self.s)
        self.x = DesktopX(desktop)
        self.keys = XTestKeys(desktop.display)
        self.widget = None
        self.target = None

    def close(self):
        if self.target:
            self.target.close()
            self.target = None
        self.keys.close()
        self.x.close()

    def log(self):
        """What the program wrote so far: its standard error and the pages' console lines."""
        with open(os.path.join(self.desktop.root, "driver.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    # ---- set-up
    def restart(self, settings, dictionary=None, instructions=None):
        """The interface anew with these settings (and an empty history); then a fresh paste
        target with the keyboard focus."""
        if self.target:
            self.target.close()
            self.target = None
        self.s.switch_to(self.main)
        self.ui.restart(settings=settings, dictionary=dictionary, instructions=instructions, history=[])
        self.widget = self.s.switch_to_label("widget")
        self.s.switch_to(self.main)
        self.target = PasteTarget(self.x)

    # ---- the two views
    def on_widget(self):
        self.s.switch_to(self.widget)
        return self.s

    def on_main(self):
        self.s.switch_to(self.main)
        return self.s

    def widget_state(self):
        return self.on_widget().execute(
            "const p = document.querySelector('[data-testid=widget-pill]'); return p && p.dataset.state;")

    def main_state(self):
        return self.on_main().execute(
            "const b = document.querySelector('[data-testid=mic-button]'); return b && b.dataset.state;")

    def widget_size(self):
        """(width, height) of the widget's X window as the X server has it."""
        return self.desktop.x_geometry(self.desktop.x_window("widget"))[2:]

    def wait_widget_size(self, size, timeout=10):
        vd.wait_for(lambda: self.widget_size() == size, timeout, "the widget to be %dx%d (it is %r)"
                    % (size + (self.widget_size(),)), interval=0.05)

    def wait_widget(self, state, timeout=30):
        vd.wait_for(lambda: self.widget_state() == state, timeout, "the widget to be %s (it is %s)"
                    % (state, self.widget_state()), interval=0.01)

    def wait_main(self, state, timeout=30):
        vd.wait_for(lambda: self.main_state() == state, timeout, "the record button to be %s (it is %s)"
                    % (state, self.main_state()), interval=0.01)

    def meter_peak(self):
        """The tallest bar of the current view's level meter, in percent of its row (0 without one)."""
        return self.s.execute("""
            const bars = [...document.querySelectorAll('[data-testid=level-bar]')];
            return bars.length ? Math.max(...bars.map((b) => parseFloat(b.style.height))) : 0;""")

    def error_line(self):
        return self.on_main().execute("""
            const b = document.querySelector('[data-testid=mic-button]');
            const p = b && b.parentElement.querySelector('p');
            return p ? p.textContent : null;""")

    # ---- input
    def key_down(self):
        self.desktop.x("xdotool", "keydown", HOTKEY)

    def key_up(self):
        self.desktop.x("xdotool", "keyup", HOTKEY)

    def tap(self):
        self.desktop.x("xdotool", "key", HOTKEY)

    def click_record(self):
        self.on_main().find("[data-testid=mic-button]").click()

    def dictate_while(self, speech, view="widget"):
        """Plays the speech into the microphone; answers the meter's peak seen meanwhile."""
        feeder = speech.play()
        peak = 0
        while feeder.is_alive():
            self.s.switch_to(self.widget if view == "widget" else self.main)
            peak = max(peak, self.meter_peak())
            time.sleep(0.03)
        feeder.join()
        return peak

    # ---- results
    def history(self):
        """The entries of the stored record, newest first."""
        stored = self.on_main().execute("return localStorage.getItem(arguments[0]);", STATE_KEY)
        return json.loads(stored)["history"] if stored else []

    def history_view(self):
        """What the History screen of the main window shows: the text of each entry, in order."""
        s = self.on_main()
        ref = s.execute("return [...document.querySelectorAll('nav button')]"
                        ".find((b) => b.textContent.trim() === 'History');")
        vd.Element(s, next(iter(ref.values()))).click()
        vd.wait_for(lambda: s.execute("return !!document.querySelector('[data-testid=tab-content] li');"), 30,
                    "the History screen's entries")
        return s.execute("return [...document.querySelectorAll('[data-testid=tab-content] li')]"
                         ".map((li) => li.innerText);")


def temp_folder(prefix):
    d = tempfile.mkdtemp(prefix=prefix)
    return d, lambda: shutil.rmtree(d, ignore_errors=True)

