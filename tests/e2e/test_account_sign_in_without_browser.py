"""Connecting the account on a desktop without a browser: the service's sign-in page opens in a
plain window of the program's own, whose page reaches nothing of the program (no bridge, no
assets, no scripts of ours), and the service's way back from that page connects the account."""
import json
import os
import ssl
import subprocess
import sys
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler

import account_fixtures as af
import icon_fixtures as icons
import vzdesktop as vd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from https_fixture import TestCA, TlsServer  # noqa: E402

TITLE = "Ostrel sign-in stand-in"

# The stand-in's sign-in page: it looks for what a page of the program would have, tries the
# program's two schemes, reports, then waits for the test to hand it a token and goes back to
# the program through its scheme with the state it was given, as the service does.
SIGN_IN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title></head>
<body style="margin:0;background:#f4f4f4;color:#111;font:20px sans-serif">
<div style="margin:60px auto;width:360px;padding:24px;background:#fff;border:1px solid #ccc">
<h1 style="font-size:26px">Sign in to Ostrel</h1><p id="step">checking</p></div>
<script>
(async () => {
  const probe = async (url, init) => {
    try {
      const r = await fetch(url, init);
      return "answered " + r.status + ": " + (await r.text()).slice(0, 120);
    } catch (e) {
      return "refused";
    }
  };
  const report = {
    label: typeof window.__VZ_LABEL__,
    shell: typeof window.__vzShell,
    ipc: typeof window.__VZ_IPC__,
    opener: window.opener === null,
    bridge: await probe("vzipc://localhost/plugin%%3Aapp%%7Cversion", {method: "POST", body: "{}"}),
    command: await probe("vzipc://localhost/list_local_models", {method: "POST", body: "{}"}),
    assets: await probe("vz://localhost/index.html"),
  };
  document.getElementById("step").textContent = "Waiting for the account";
  await fetch("/report", {method: "POST", body: JSON.stringify(report)});
  const state = new URLSearchParams(location.search).get("state");
  for (;;) {
    const r = await fetch("/token", {method: "POST", body: "{}"});
    if (r.status === 200) {
      const token = await r.text();
      location.href = "vezirivivur://auth?token=" + encodeURIComponent(token) + "&state=" + encodeURIComponent(state);
      return;
    }
    await new Promise((done) => setTimeout(done, 100));
  }
})();
</script></body></html>""" % TITLE


class SignInService:
    """HTTPS on 127.0.0.1 with the sign-in page (GET /login) and two routes it calls back."""

    def __init__(self, ca):
        self.cert, key = ca.issue(names=("localhost",), ips=("127.0.0.1",))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.cert, key)
        self.lock = threading.Lock()
        self.cv = threading.Condition(self.lock)
        self.gets, self.reports, self.tls_failures = [], [], []
        self.token = None
        self._server = TlsServer(self, ctx, _Handler)
        self.origin = "https://127.0.0.1:%d" % self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    def wait_report(self, timeout=60):
        with self.lock:
            if not self.cv.wait_for(lambda: self.reports, timeout):
                raise TimeoutError("the sign-in page never reported (pages asked for: %r)" % self.gets)
            return self.reports[0]

    def give_token(self, token):
        with self.lock:
            self.token = token

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        owner = self.server.owner
        with owner.lock:
            owner.gets.append(self.path)
        if urllib.parse.urlsplit(self.path).path == "/login":
            self._answer(200, SIGN_IN_PAGE.encode(), "text/html; charset=utf-8")
        else:
            self._answer(404, b"no such page")

    def do_POST(self):
        owner = self.server.owner
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/report":
            with owner.lock:
                owner.reports.append(json.loads(body))
                owner.cv.notify_all()
            self._answer(200, b"ok")
        elif self.path == "/token":
            with owner.lock:
                token = owner.token
            self._answer(200, token.encode()) if token else self._answer(404, b"not yet")
        else:
            self._answer(404, b"no such route")


def default_https_handler(desktop):
    env = dict(desktop.env)
    out = subprocess.run(["gio", "mime", "x-scheme-handler/https"], env=env, capture_output=True, text=True,
                         timeout=30).stdout
    return None if out.startswith("No default applications") and "Registered" not in out else out


def plain_windows(desktop):
    """X windows showing the stand-in's page (by the title it gives itself)."""
    try:
        return desktop.x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE).split()
    except RuntimeError:
        return []


class SignInWithoutBrowser(unittest.TestCase):
    def test_the_sign_in_page_opens_in_a_plain_window_that_reaches_nothing_of_the_program(self):
        ca = TestCA()
        service = SignInService(ca)
        self.addCleanup(ca.cleanup)
        self.addCleanup(service.close)
        env = {"VZ_TEST_SERVICE_ORIGIN": service.origin, "VZ_TEST_WEB_CERT": service.cert}
        with vd.Desktop("account-no-browser", env=env) as d:
            handler = default_https_handler(d)
            if handler:
                self.skipTest("this desktop has a browser: %s" % handler)
            keyring = af.Keyring(d)
            s = d.open(name="main")
            handles = sorted(vd.wait_for(lambda: len(s.window_handles()) == 2 and s.window_handles(), 30,
                                         "the main window and the widget"))
            af.open_settings(s)
            af.wait_by_text(s, "button", "Connect to Ostrel").click()

            report = service.wait_report()
            [wid] = vd.wait_for(lambda: plain_windows(d), 20, "the sign-in window")
            self.assertEqual(report, {
                "label": "undefined", "shell": "undefined", "ipc": "undefined", "opener": True,
                "bridge": "refused", "command": "refused", "assets": "refused"})
            # The page it shows is the sign-in address the interface made, state and all.
            [login] = [p for p in service.gets if p.startswith("/login")]
            self.assertRegex(login, r"^/login\?redirect=vezirivivur%3A%2F%2Fauth&state=[0-9a-f]{32}$")
            # A window of its own, with the program's icon, and none that the driver (or the
            # program's window commands) know.
            self.assertNotIn("WM_WINDOW_ROLE(STRING) =", d.x("xprop", "-id", wid, "WM_WINDOW_ROLE"))
            self.assertEqual(sorted(icons.net_wm_icons(d, wid)), [16, 32, 48, 64, 128])
            self.assertEqual(sorted(s.window_handles()), handles)
            self.assertEqual(sorted(s.invoke("plugin:window|get_all_windows")), ["main", "widget"])
            # Its page on screen: the page's own grey around the white sign-in box.
            x, y, w, h = d.x_geometry(wid)
            vd.wait_for(lambda: d.screen_pixel(x + 10, y + 10) == (0xf4, 0xf4, 0xf4)
                        and d.screen_pixel(x + w // 2, y + 100) == (255, 255, 255), 30, "the sign-in page painted")
            d.screen("sign-in-window")

            log = af.driver_log(d)
            self.assertIn("[shell] no browser took the address (", log)
            state = login.rsplit("=", 1)[1]
            self.assertNotIn(state, log, "the sign-in state reaches no log")

            # The service's way back from that page connects the account, and the window goes.
            token = af.new_token()
            service.give_token(token)
            af.wait_status(s, "Connected")
            vd.wait_for(keyring.token, 10, "the token in the Secret Service")
            self.assertEqual(keyring.token(), token)
            vd.wait_for(lambda: not plain_windows(d), 20, "the sign-in window to close")
            self.assertNotIn(token, af.driver_log(d))
            af.show_status_row(s)
            s.screenshot("connected")


if __name__ == "__main__":
    unittest.main()
