"""A page whose web process dies under it: the hot keys it held go back to the desktop at once,
the pages are loaded again, and a process that dies again soon after is not restarted in a loop.
WebKitWebDriver ends its session with the page, so the program's own lines tell what it did."""
import os
import signal
import time
import unittest

import services_fixtures as sf
import vzdesktop as vd

CHORD = "CommandOrControl+Shift+Space"
GRAB = ("space", "control", "shift")
ENDED = "[shell] the web process of the %s window ended (it crashed); "
AGAIN = "loading its page again"
NOT_AGAIN = "its page is not loaded again"
# Seconds: a page whose process ends again within this time of its last end is left alone.
RELOAD_SPACING = 10


class WebProcessEnd(unittest.TestCase):
    def test_the_keys_go_back_and_the_pages_come_back_once(self):
        d = vd.Desktop("web-process-end", env={"VZ_LOG_PAGE_LOAD": "1"})
        self.addCleanup(d.close)
        s = d.open(name="s")
        main, widget = sf.shell_windows(d, s)
        s.switch_to(widget)
        r = s.invoke_raw("plugin:global-shortcut|register", {"shortcuts": [CHORD], "handler": {"__vzChannel": s.new_channel()}})
        self.assertEqual(r, {"ok": None})
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "taken")
        loads = lambda label: sf.program_stderr(d).count("[shell] page loaded: %s %s" % (label, vd.BLANK_PAGE))
        before = {label: loads(label) for label in ("main", "widget")}
        self.assertEqual(before, {"main": 1, "widget": 1})

        web = d.web_processes()
        self.assertTrue(web, "no web process found")
        last_kill = time.monotonic()
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        for label in ("main", "widget"):
            vd.wait_for(lambda: ENDED % label + AGAIN in sf.program_stderr(d), 30,
                        "the program to notice the end of the %s page" % label)
        last_seen = time.monotonic()
        # Nobody holds the chord for the page that died.
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")
        # Both pages load again, in a new web process, and the program runs on.
        vd.wait_for(lambda: all(loads(label) == 2 for label in before), 30, "both pages to load again")
        d.screen("web-process-end-loaded-again")
        again = d.web_processes()
        self.assertTrue(again and not set(again) & set(web), (web, again))
        self.assertTrue(d.program_pids())

        # A process that dies again within moments is not started once more. A busy machine can
        # take longer than that to load the pages again: then the page must come back once more,
        # and the next round's end follows sooner after it.
        ends = lambda label: [line for line in sf.program_stderr(d).splitlines() if line.startswith(ENDED % label)]
        loaded = {label: 2 for label in before}
        live = set(before)
        for _ in range(5):
            counts = {label: len(ends(label)) for label in live}
            killed = time.monotonic()
            for pid in d.web_processes():
                os.kill(pid, signal.SIGKILL)
            for label in live:
                vd.wait_for(lambda: len(ends(label)) > counts[label], 30, "the program to notice the end of the %s page" % label)
            seen = time.monotonic()
            for label in sorted(live):
                if ends(label)[-1].endswith(NOT_AGAIN):
                    # The two ends were at most this far apart.
                    self.assertLess(killed - last_seen, RELOAD_SPACING, "the %s page was left although its last end "
                                    "was %.1f s before" % (label, killed - last_seen))
                    live.discard(label)
                else:
                    self.assertTrue(ends(label)[-1].endswith(AGAIN), ends(label)[-1])
                    # The two ends were at least this far apart.
                    self.assertGreaterEqual(seen - last_kill, RELOAD_SPACING, "the %s page was loaded again %.1f s "
                                            "after its last end" % (label, seen - last_kill))
                    loaded[label] += 1
                    vd.wait_for(lambda: loads(label) == loaded[label], 30, "the %s page to load again" % label)
            if not live:
                break
            last_kill, last_seen = killed, seen
        else:
            self.fail("the pages' process never ended again within %d s of the last end in five rounds" % RELOAD_SPACING)
        self.assertTrue(d.program_pids())
        self.assertEqual({label: loads(label) for label in before}, loaded)


if __name__ == "__main__":
    unittest.main(verbosity=2)
