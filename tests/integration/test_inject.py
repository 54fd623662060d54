"""inject_text against a real X server: a GTK text field of another process receives the paste,
xclip plays the other clipboard client."""
import time
import unittest

from harness import Harness
from x_fixture import PasteTarget, XServer

NO_XTEST = ("the XTEST extension of the X server is required to type into other apps: display %s"
            " does not offer it; restart the X server with XTEST enabled (it is on unless the server"
            " is started with \"-extension XTEST\"), then quit and reopen the app")
NO_X11 = ("an X11 session is required to type into other apps: no X display could be opened"
          " (DISPLAY is unset or unreachable); start VeziriVivur from an X11 desktop session,"
          " then try again")
# The smallest PNG: one transparent pixel.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000200000500017a5eab3f0000000049454e44ae426082")


class Paste(unittest.TestCase):
    xtest = True

    def setUp(self):
        self.x = XServer(xtest=self.xtest)
        self.addCleanup(self.x.close)
        self.target = PasteTarget(self.x)
        self.addCleanup(self.target.close)
        self.h = Harness(env={"DISPLAY": self.x.display})
        self.addCleanup(self.h.__exit__)

    def inject(self, text, delay=None):
        args = {"text": text}
        if delay is not None:
            args["restoreDelayMs"] = delay
        return self.h.call("inject_text", args)

    def assert_untouched(self, owner, text):
        """The copying client still owns the clipboard with its text: we never took it."""
        self.assertIsNone(owner.poll(), "the other client lost the clipboard")
        self.assertEqual(self.x.clipboard_text(), text)


class PasteWithXTest(Paste):
    def test_text_lands_exactly_and_the_earlier_text_comes_back_after_the_delay(self):
        self.x.copy(b"earlier")
        field = b""
        # The second paste finds our own restored text as its earlier text.
        for text in ["Hello, world 123", "naïve café — 日本語 ✓"]:
            self.assertEqual(self.inject(text, 1000), ("ok", None))
            self.assertEqual(self.x.clipboard_text(), text.encode())  # within the delay
            field += text.encode()
            self.target.wait_text(field)
            self.x.wait_clipboard(b"earlier", timeout=30)
        # No key is left held: a plain key typed afterwards is a plain letter.
        self.x.run("xdotool", "type", "q")
        self.target.wait_text(field + b"q")

    def test_a_copy_made_within_the_delay_is_left_alone(self):
        self.x.copy(b"earlier")
        self.assertEqual(self.inject("dictated", 600), ("ok", None))
        self.target.wait_text(b"dictated")
        mine = self.x.copy(b"mine")
        time.sleep(0.9)
        self.assert_untouched(mine, b"mine")

    def test_a_clipboard_that_held_only_an_image_keeps_the_injected_text(self):
        self.x.copy(PNG, target="image/png")
        self.assertNotIn("UTF8_STRING", self.x.clipboard_targets())
        self.assertEqual(self.inject("over the picture", 100), ("ok", None))
        self.target.wait_text(b"over the picture")
        time.sleep(0.5)
        self.assertEqual(self.x.clipboard_text(), b"over the picture")

    def test_two_pastes_within_the_delay_end_with_the_first_pastes_text(self):
        self.x.copy(b"original")
        self.assertEqual(self.inject("first ", 600), ("ok", None))
        first_done = time.monotonic()
        self.target.wait_text(b"first ")
        self.assertEqual(self.inject("second", 2000), ("ok", None))
        self.target.wait_text(b"first second")
        # Past the first restore, well before the second: the first found "second" and left it.
        time.sleep(max(0.0, first_done + 1.0 - time.monotonic()))
        self.assertEqual(self.x.clipboard_text(), b"second")
        # The second restore puts the first paste's text back, not the original one.
        self.x.wait_clipboard(b"first ", timeout=30)
        time.sleep(0.3)
        self.assertEqual(self.x.clipboard_text(), b"first ")

    def test_pastes_sent_together_each_land_once(self):
        # The target asks us for the clipboard while a paste still holds the main thread; that
        # request must be answered before the next paste replaces the text.
        self.x.copy(b"earlier")
        texts = [b"AAAA", b"BBBB", b"CCCC"]
        ids = [self.h.send("inject_text", {"text": t.decode(), "restoreDelayMs": 400}) for t in texts]
        for rid in ids:
            self.assertEqual(self.h.answer(rid), {"id": rid, "ok": None})
        deadline = time.monotonic() + 60
        while len(self.target.text() or b"") < 12 and time.monotonic() < deadline:
            time.sleep(0.02)
        field = self.target.text()
        # Runtime requests reach the main thread in any order; each text exactly once.
        order = [field[i:i + 4] for i in range(0, len(field), 4)]
        self.assertEqual(sorted(order), texts, field)
        # Only the last paste still finds its own text when its delay ends: it puts back the text
        # of the paste before it.
        self.x.wait_clipboard(order[1], timeout=30)

    def test_empty_text_succeeds_and_touches_nothing(self):
        owner = self.x.copy(b"earlier")
        self.assertEqual(self.inject(""), ("ok", None))
        time.sleep(0.3)
        self.assertEqual(self.target.text(), b"")
        self.assert_untouched(owner, b"earlier")

    def test_a_negative_or_fractional_delay_is_refused_and_nothing_is_pasted(self):
        owner = self.x.copy(b"earlier")
        prefix = "invalid args `restoreDelayMs` for command `inject_text`: "
        for delay, message in [(-5, "invalid value: integer `-5`, expected u64"),
                               (1.5, "invalid type: floating point `1.5`, expected u64")]:
            self.assertEqual(self.inject("never", delay), ("err", prefix + message))
        time.sleep(0.3)
        self.assertEqual(self.target.text(), b"")
        self.assert_untouched(owner, b"earlier")

    def test_a_layout_without_a_v_key_still_pastes_and_is_left_as_it_was(self):
        keymap = self.x.run("xmodmap", "-pke").stdout.decode()
        codes = [line.split()[1] for line in keymap.splitlines()
                 if "=" in line and {"v", "V"} & set(line.split("=", 1)[1].split())]
        self.assertTrue(codes)
        for code in codes:
            self.assertEqual(self.x.run("xmodmap", "-e", "keycode %s =" % code).returncode, 0)
        without_v = self.x.run("xmodmap", "-pke").stdout
        self.assertNotIn(b"= v", without_v)
        self.x.copy(b"earlier")
        self.assertEqual(self.inject("pasted anyway", 300), ("ok", None))
        self.target.wait_text(b"pasted anyway")
        self.assertEqual(self.x.run("xmodmap", "-pke").stdout, without_v)

    def test_a_key_map_changed_between_pastes_is_the_one_the_next_paste_uses(self):
        # The harness read the map when it started; the first paste uses the key it found.
        self.x.copy(b"earlier")
        self.assertEqual(self.inject("one ", 300), ("ok", None))
        self.target.wait_text(b"one ")
        # Then "v" moves to a key that had no symbols, and its old key types nothing.
        keymap = self.x.run("xmodmap", "-pke").stdout.decode()
        lines = [line.split("=", 1) for line in keymap.splitlines() if "=" in line]
        with_v = [head.split()[1] for head, syms in lines if {"v", "V"} & set(syms.split())]
        free = [head.split()[1] for head, syms in lines if not syms.strip()]
        self.assertTrue(with_v and free)
        moves = ["keycode %s =" % code for code in with_v] + ["keycode %s = v V" % free[-1]]
        for move in moves:
            self.assertEqual(self.x.run("xmodmap", "-e", move).returncode, 0)
        self.assertEqual(self.inject("two", 300), ("ok", None))
        self.target.wait_text(b"one two")


class PasteWithoutXTest(Paste):
    xtest = False

    def test_the_paste_is_refused_with_what_is_missing_and_the_clipboard_is_untouched(self):
        owner = self.x.copy(b"earlier")
        self.assertEqual(self.inject("hello"), ("err", NO_XTEST % self.x.display))
        time.sleep(0.2)
        self.assertEqual(self.target.text(), b"")
        self.assert_untouched(owner, b"earlier")


class PasteWithoutDisplay(unittest.TestCase):
    def test_without_any_display_the_paste_is_refused_and_nothing_breaks(self):
        h = Harness(env={"DISPLAY": ""})
        try:
            self.assertEqual(h.call("inject_text", {"text": "hello"}), ("err", NO_X11))
            self.assertEqual(h.call("inject_text", {"text": ""}), ("ok", None))
            self.assertEqual(h.close(), 0)
        finally:
            h.__exit__()


if __name__ == "__main__":
    unittest.main(verbosity=2)
