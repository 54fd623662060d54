"""A page whose web process dies under it: the hot keys it held go back to the desktop at once,
the pages are loaded again, and a process that dies again soon after is not restarted in a loop.
WebKitWebDriver ends its session with the page, so the program's own lines tell what it did."""
import os
import signal
import unittest

import services_fixtures as sf
import vzdesktop as vd

CHORD = "CommandOrControl+Shift+Space"
GRAB = ("space", "control", "shift")
ENDED = "[shell] the web process of the %s window ended (it crashed); "
AGAIN = "loading its page again"
NOT_AGAIN = "its page is not loaded again"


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
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        for label in ("main", "widget"):
            vd.wait_for(lambda: ENDED % label + AGAIN in sf.program_stderr(d), 20,
                        "the program to notice the end of the %s page" % label)
        # Nobody holds the chord for the page that died.
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")
        # Both pages load again, in a new web process, and the program runs on.
        vd.wait_for(lambda: all(loads(label) == 2 for label in before), 30, "both pages to load again")
        d.screen("web-process-end-loaded-again")
        again = d.web_processes()
        self.assertTrue(again and not set(again) & set(web), (web, again))
        self.assertTrue(d.program_pids())

        # A process that dies again within moments is not started once more.
        for pid in again:
            os.kill(pid, signal.SIGKILL)
        for label in ("main", "widget"):
            vd.wait_for(lambda: ENDED % label + NOT_AGAIN in sf.program_stderr(d), 20,
                        "the program to leave the %s page" % label)
        self.assertTrue(d.program_pids())
        self.assertEqual([loads(label) for label in before], [2, 2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
