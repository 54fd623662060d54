"""The program's windows stay on the program's pages: a link, a "_top" link, a refresh, a form
or a script that would take the main window elsewhere leaves it on the interface; web addresses
go to the system's browser instead (here a recording stand-in), the rest goes nowhere."""
import http.server
import threading
import unittest

import account_fixtures as af
import screens_fixtures as sf
import vzdesktop as vd

REFUSED = "the page of the main window tried to leave the program's pages; refused"
TO_BROWSER = "the page of the main window tried to leave the program's pages; the address goes to the browser"

LINK_JS = r"""
const [href, target, id] = arguments;
const a = document.createElement("a");
a.href = href;
if (target) a.target = target;
a.id = id;
a.textContent = "leave";
a.style.cssText = "position:fixed;top:40px;left:40px;z-index:2147483647;background:#fff;padding:8px";
document.body.appendChild(a);
"""

FORM_JS = r"""
const [action, id] = arguments;
const f = document.createElement("form");
f.method = "POST";
f.action = action;
f.style.cssText = "position:fixed;top:40px;left:40px;z-index:2147483647";
const field = document.createElement("input");
field.name = "secret";
field.value = "typed by the user";
const button = document.createElement("button");
button.type = "submit";
button.id = id;
button.textContent = "send";
f.append(field, button);
document.body.appendChild(f);
"""

REFRESH_JS = r"""
const m = document.createElement("meta");
m.httpEquiv = "refresh";
m.content = "0;url=" + arguments[0];
document.head.appendChild(m);
"""


class Recorder(http.server.BaseHTTPRequestHandler):
    seen = []

    def answer(self):
        Recorder.seen.append((self.command, self.path))
        body = b"<title>foreign</title><p>a foreign page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = answer

    def log_message(self, *a):
        pass


class StaysOnOurPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        cls.foreign = "http://127.0.0.1:%d" % cls.server.server_address[1]
        cls.desktop = vd.Desktop("navigation")
        cls.addClassCleanup(cls.desktop.close)
        cls.browser = af.Browser(cls.desktop)
        cls.s = s = cls.desktop.open(name="s")
        s.wait_loaded()
        cls.page = s.current_url()
        assert cls.page.startswith("vz://localhost/"), cls.page

    def setUp(self):
        Recorder.seen.clear()
        self.lines_before = self.log().count("tried to leave the program's pages")
        self.refused_before = self.log().count(REFUSED)

    def log(self):
        return sf.program_log(self.desktop)

    def wait_decided(self, line):
        vd.wait_for(lambda: self.log().count("tried to leave the program's pages") > self.lines_before, 20,
                    "the navigation to be decided")
        self.assertIn(line, self.log())

    def assert_still_the_interface(self):
        s = self.s
        self.assertEqual(s.current_url(), self.page)
        self.assertEqual(s.execute("return window.__VZ_LABEL__;"), "main")
        self.assertEqual(s.execute("return document.getElementById('root').childElementCount > 0;"), True)
        self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")
        self.assertEqual(Recorder.seen, [], "the window reached the foreign server")

    def assert_opened(self, address):
        vd.wait_for(lambda: address in self.browser.opened(), 20, "the browser to be asked for " + address)

    def test_a_link_goes_to_the_browser(self):
        address = self.foreign + "/link?x=1"
        self.s.execute(LINK_JS, address, None, "leave-link")
        self.s.find("#leave-link").click()
        self.wait_decided(TO_BROWSER)
        self.assert_opened(address)
        self.assert_still_the_interface()
        self.s.screenshot("after-link")

    def test_a_top_link_goes_to_the_browser(self):
        address = self.foreign + "/top"
        self.s.execute(LINK_JS, address, "_top", "leave-top")
        self.s.find("#leave-top").click()
        self.wait_decided(TO_BROWSER)
        self.assert_opened(address)
        self.assert_still_the_interface()

    def test_a_refresh_goes_to_the_browser(self):
        address = self.foreign + "/refresh"
        self.s.execute(REFRESH_JS, address)
        self.wait_decided(TO_BROWSER)
        self.assert_opened(address)
        self.assert_still_the_interface()

    def test_a_script_goes_to_the_browser(self):
        address = self.foreign + "/script"
        self.s.execute("location = arguments[0];", address)
        self.wait_decided(TO_BROWSER)
        self.assert_opened(address)
        self.assert_still_the_interface()

    def test_a_form_post_reaches_nobody(self):
        opened = list(self.browser.opened())
        self.s.execute(FORM_JS, self.foreign + "/form", "leave-form")
        self.s.find("#leave-form").click()
        self.wait_decided(REFUSED)
        self.assert_still_the_interface()
        self.assertEqual(self.browser.opened(), opened)

    def test_other_addresses_go_nowhere(self):
        opened = list(self.browser.opened())
        for n, address in enumerate(("about:blank", "mailto:someone@example.com", "vz://localhost.example/x"), 1):
            self.s.execute("location = arguments[0];", address)
            vd.wait_for(lambda: self.log().count(REFUSED) >= self.refused_before + n, 20, "the refusal of " + address)
            self.assert_still_the_interface()
        self.assertEqual(self.browser.opened(), opened)


if __name__ == "__main__":
    unittest.main(verbosity=2)
