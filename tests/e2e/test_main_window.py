"""The main window as the program opens it: size, frame, its page, and the page's security policy."""
import os
import re
import unittest

import vzdesktop as vd

FETCH_JS = r"""
const [url, done] = arguments;
fetch(url).then(async (r) => done({status: r.status, policy: r.headers.get("Content-Security-Policy"),
                                    type: r.headers.get("Content-Type"), body: await r.text()}),
                (e) => done({error: String(e)}));
"""


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("main-window")
        cls.addClassCleanup(cls.desktop.close)
        cls.s = cls.desktop.open(name="main")
        cls.s.wait_loaded()


    def test_opens_at_its_size_without_a_frame(self):
        rect = self.s.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (420, 620))
        self.assertEqual(self.s.invoke("plugin:window|is_decorated", {"label": "main"}), False)
        # What the X server holds: a 420 x 620 window that asks for no decorations.
        wid = self.desktop.x_window("main")
        self.assertEqual(self.desktop.x_geometry(wid)[2:], (420, 620))
        hints = self.desktop.x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
        # flags, functions, decorations, ...: the decorations field is 0.
        fields = [int(v) for v in re.findall(r"-?\d+", hints.split("=", 1)[1])]
        self.assertEqual(fields[2], 0, hints)
        self.desktop.screen("opened")
        self.s.screenshot("page")

    def test_cannot_be_made_smaller_than_its_minimum(self):
        self.s.invoke("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 200, "height": 200}}})
        vd.wait_for(lambda: self.s.invoke("plugin:window|inner_size", {"label": "main"}) == {"width": 380, "height": 500},
                    30, "the window to stop at 380 x 500")
        self.s.invoke("plugin:window|set_size", {"label": "main", "value": {"Logical": {"width": 420, "height": 620}}})
        vd.wait_for(lambda: self.s.invoke("plugin:window|inner_size", {"label": "main"}) == {"width": 420, "height": 620},
                    30, "the window to be 420 x 620 again")

    def test_its_page_is_the_embedded_index_with_the_policy(self):
        self.assertEqual(self.s.current_url(), "vz://localhost/index.html")
        self.assertEqual(self.s.execute("return window.__VZ_LABEL__;"), "main")
        page = self.s.execute_async(FETCH_JS, "vz://localhost/index.html")
        self.assertEqual(page["status"], 200)
        self.assertEqual(page["body"].encode(), vd.embedded_page())
        self.assertTrue(page["type"].startswith("text/html"), page["type"])
        policy = page["policy"]
        directives = [d.split(" ")[0] for d in policy.split("; ")]
        self.assertEqual(directives, ["default-src", "script-src", "style-src", "img-src", "font-src", "connect-src",
                                      "worker-src", "child-src", "object-src", "base-uri"])
        self.assertIn("script-src 'self' 'wasm-unsafe-eval'", policy)
        connect = next(d for d in policy.split("; ") if d.startswith("connect-src"))
        self.assertIn("vzipc://localhost", connect.split())
        origin = os.environ.get("VZ_SERVICE_ORIGIN", "https://ostrel.example")
        self.assertIn(origin, connect.split())

    def test_an_injected_inline_script_does_not_run(self):
        result = self.s.execute_async(r"""
            const done = arguments[0];
            let violated = null;
            document.addEventListener("securitypolicyviolation", (e) => { violated = e.violatedDirective; });
            const s = document.createElement("script");
            s.textContent = "window.__inlineRan = true;";
            document.head.appendChild(s);
            setTimeout(() => done({ran: window.__inlineRan === true, violated}), 200);
        """)
        self.assertEqual(result["ran"], False)
        self.assertTrue(result["violated"] and result["violated"].startswith("script-src"), result)

    def test_a_path_outside_the_table_is_not_found(self):
        for path in ("/nothing.js", "/assets/missing.css", "/INDEX.HTML", "/index.html/"):
            r = self.s.execute_async(FETCH_JS, "vz://localhost" + path)
            self.assertEqual(r["status"], 404, path)
            self.assertTrue(r["policy"], path)
        # A page that is not ours cannot be served under another host name either.
        r = self.s.execute_async(FETCH_JS, "vz://elsewhere/index.html")
        self.assertTrue("error" in r or r["status"] == 404, r)


if __name__ == "__main__":
    unittest.main(verbosity=2)
