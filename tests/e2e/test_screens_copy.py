"""The History's copy in the real program: a click on Copy puts the entry's text on the X
clipboard and shows the check mark for 1200 ms; a second copy moves the mark, which still goes
1200 ms after the first. Scripts get no clipboard of their own: neither our page nor another
one reads it or writes it unasked."""
import http.server
import subprocess
import threading
import unittest

import screens_fixtures as sf
import vzdesktop as vd

HISTORY = [
    {"text": 'Grüße — "quoted",\nsecond line  with two spaces ✓', "at": 1718000000123, "durationMs": 2000,
     "wordCount": 8, "source": "Local", "id": "tx-c-2"},
    {"text": "the other entry", "at": 1717000000000, "durationMs": 900, "wordCount": 3, "source": "Cloud",
     "id": "tx-c-1"},
]

# Which list entry shows the check mark, with the page's clock, whenever that changes; and when a
# timer of the mark's length, started as the first mark shows, fires.
WATCH_MARKS_JS = r"""
const markMs = arguments[0];
window.__vzMarks = [];
let last = null;
const check = () => {
  const items = [...document.querySelectorAll("ul[aria-label=Transcriptions] > li")];
  const i = items.findIndex((li) => li.querySelector("[aria-label=Copied]"));
  const now = i < 0 ? null : i;
  if (now !== last) {
    window.__vzMarks.push([now, performance.now()]);
    if (last === null && window.__vzMarkTimer === null) {
      window.__vzMarkTimer = undefined;
      setTimeout(() => { window.__vzMarkTimer = performance.now(); }, markMs);
    }
    last = now;
  }
};
window.__vzMarkTimer = null;
if (window.__vzMarkWatch) window.__vzMarkWatch.disconnect();
window.__vzMarkWatch = new MutationObserver(check);
window.__vzMarkWatch.observe(document.body, {subtree: true, childList: true, attributes: true});
"""

MARK_MS = 1200
# The mark cannot go before its timer; it goes once the timer has fired and the list is drawn.
# A busy machine runs the page's timers late: the latest is counted from when a timer of the same
# length, started as the mark shows, has fired.
EARLIEST, DRAWN = MARK_MS - 50, 600


def clipboard(desktop):
    r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=desktop.env, capture_output=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


def put_on_clipboard(desktop, data):
    # xclip stays behind as the owner of the selection until someone else takes it.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=data, env=desktop.env, check=True, timeout=10)
    vd.wait_for(lambda: clipboard(desktop) == data, 30, "the clipboard to hold the test's text")


class Copy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = vd.Desktop("screens-copy")
        try:
            cls.s = cls.d.open(name="main")
            sf.start_with_record(cls.s, {"settings": {"showWidget": False}, "history": HISTORY,
                                         "dictionary": [], "customInstructions": ""})
        except BaseException:
            cls.d.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def setUp(self):
        # A fresh History view each time: no mark carried over.
        sf.open_tab(self.s, "Dashboard")
        sf.open_tab(self.s, "History")
        vd.wait_for(lambda: len(self.s.find_all("ul[aria-label=Transcriptions] > li")) == 2, 30, "the entries")
        put_on_clipboard(self.d, b"before the copy")
        self.s.execute(WATCH_MARKS_JS, MARK_MS)

    def marks(self, count):
        return vd.wait_for(lambda: (lambda m: m if len(m) >= count else None)(self.s.execute("return window.__vzMarks;")),
                           30, "%d changes of the check mark" % count)

    def timer_fired(self, gone):
        """When the page's own timer of the mark's length, started as the mark showed, fired; a
        mark gone before then counts as gone at once."""
        fired = self.s.execute("return window.__vzMarkTimer;")
        return fired if isinstance(fired, (int, float)) else gone

    def copy_buttons(self):
        return self.s.find_all("ul[aria-label=Transcriptions] > li button[aria-label=Copy]")

    def test_a_copy_reaches_the_x_clipboard_and_shows_the_mark_for_its_time(self):
        self.copy_buttons()[0].click()
        vd.wait_for(lambda: self.s.find_all("[aria-label=Copied]"), 30, "the check mark")
        self.s.screenshot("history-copied")
        self.assertEqual(clipboard(self.d), HISTORY[0]["text"].encode("utf-8"))
        (shown, t0), (gone, t1) = self.marks(2)[:2]
        self.assertEqual((shown, gone), (0, None))
        self.assertGreaterEqual(t1 - t0, EARLIEST, "the mark showed for %.0f ms" % (t1 - t0))
        self.assertLessEqual(t1, self.timer_fired(t1) + DRAWN, "the mark showed for %.0f ms" % (t1 - t0))
        # Only the one mark, and nothing else came later.
        self.assertEqual(len(self.s.execute("return window.__vzMarks;")), 2)
        self.assertEqual(self.s.find_all("[aria-label=Copied]"), [])

    def test_a_second_copy_moves_the_mark_which_goes_with_the_first_timer(self):
        buttons = self.copy_buttons()
        buttons[0].click()
        vd.wait_for(lambda: self.s.find_all("[aria-label=Copied]"), 30, "the first check mark")
        buttons[1].click()
        marks = self.marks(3)
        (first, t0), (second, t1), (gone, t2) = marks[:3]
        self.assertLess(t1 - t0, MARK_MS, "the second copy came too late to test anything")
        self.assertEqual((first, second, gone), (0, 1, None))
        self.assertGreaterEqual(t2 - t0, EARLIEST, "the mark went %.0f ms after the first copy" % (t2 - t0))
        self.assertLessEqual(t2, self.timer_fired(t2) + DRAWN, "the mark went %.0f ms after the first copy" % (t2 - t0))
        self.assertEqual(clipboard(self.d), HISTORY[1]["text"].encode("utf-8"))
        self.assertEqual(len(self.s.execute("return window.__vzMarks;")), 3)


class ForeignPage(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"<!doctype html><title>elsewhere</title><div id=box contenteditable>x</div>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


# What a script could do with the clipboard without the user's click.
UNASKED_JS = r"""
const done = arguments[0];
const box = document.createElement("div");
box.contentEditable = "true";
document.body.append(box);
box.focus();
const pasted = document.execCommand("paste") || box.textContent !== "";
box.textContent = "written by a script";
const range = document.createRange();
range.selectNodeContents(box);
getSelection().removeAllRanges();
getSelection().addRange(range);
const copied = document.execCommand("copy");
const settle = (p) => p.then((v) => "allowed: " + v, (e) => "refused: " + e.name);
Promise.all([settle(navigator.clipboard.readText()), settle(navigator.clipboard.writeText("written unasked"))])
  .then(([read, write]) => done({pasted, copied, read, write}));
"""


class Unasked(unittest.TestCase):
    def test_no_page_reads_or_writes_the_clipboard_on_its_own(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        with vd.Desktop("screens-clipboard") as d:
            s = d.open(name="main")
            s.wait_loaded()
            put_on_clipboard(d, b"the user's secret")
            for page in ("vz://localhost/", "http://127.0.0.1:%d/" % server.server_address[1]):
                s.navigate(page)
                s.wait_loaded()
                out = s.execute_async(UNASKED_JS)
                self.assertEqual(out["pasted"], False, page)
                self.assertEqual(out["copied"], False, page)
                self.assertTrue(out["read"].startswith("refused"), (page, out["read"]))
                self.assertTrue(out["write"].startswith("refused"), (page, out["write"]))
                self.assertEqual(clipboard(d), b"the user's secret", page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
