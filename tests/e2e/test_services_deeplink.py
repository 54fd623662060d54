"""Links of the program's own scheme: the set-up hook makes the program the desktop's handler of
the scheme, a later launch with a link (by hand or through the desktop) reaches both windows'
pages as an event, and a first launch with a link answers it when asked."""
import configparser
import os
import re
import subprocess
import unittest

import services_fixtures as sf
import vzdesktop as vd

EVENT = "deep-link://new-url"
ENTRY = "vezirivivur-handler.desktop"
TYPE = "x-scheme-handler/vezirivivur"
LINK = "vezirivivur://auth?token=e2e_" + "A1b2" * 12 + "&state=0123456789abcdef0123456789abcdef"


def second_launch(desktop, args):
    p = desktop.launch(args)
    _, err = p.communicate(timeout=30)
    return p.returncode, err.decode(errors="replace")


class RunningProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = d = vd.Desktop("services-deeplink")
        cls.addClassCleanup(d.close)
        cls.s = d.open(name="s")
        cls.main, cls.widget = sf.shell_windows(d, cls.s)
        cls.channels = {}
        for handle in (cls.main, cls.widget):
            cls.s.switch_to(handle)
            cls.channels[handle] = sf.listen(cls.s, EVENT)
        cls.delivered = 0

    def events(self, count):
        """Waits until every window's page has `count` events; answers them by window."""
        out = {}
        for handle, (_, channel) in self.channels.items():
            self.s.switch_to(handle)
            out[handle] = vd.wait_for(lambda: (lambda m: m if m is not None and len(m) >= count else None)(
                self.s.channel_messages(channel)), 30, "%d deep-link events in %s" % (count, handle))
        return out

    def expect_next(self, payload):
        """The next event in each window carries `payload`, and nothing came before it."""
        type(self).delivered += 1
        got = self.events(self.delivered)
        for handle, (listener, _) in self.channels.items():
            self.assertEqual(len(got[handle]), self.delivered, got[handle])
            self.assertEqual(got[handle][-1], {"event": EVENT, "id": listener, "payload": payload})

    def test_1_the_handler_entry_is_written_and_is_the_default(self):
        d = self.desktop
        path = os.path.join(d.data_home, "applications", ENTRY)
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        self.assertEqual(entry.read(path), [path])
        e = entry["Desktop Entry"]
        self.assertEqual(e["Type"], "Application")
        self.assertEqual(e["Exec"], '"%s" %%u' % os.path.realpath(vd.program_path()))
        self.assertIn(TYPE, e["MimeType"].split(";"))
        self.assertEqual(e["NoDisplay"], "true")
        r = subprocess.run(["gio", "mime", TYPE], env=d.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"Default application for .%s.: %s\n" % (re.escape(TYPE), re.escape(ENTRY)))
        with open(os.path.join(d.config_home, "mimeapps.list")) as f:
            self.assertIn("%s=%s" % (TYPE, ENTRY), f.read())

    def test_2_a_second_launch_with_links_reaches_both_windows(self):
        code, err = second_launch(self.desktop, [LINK])
        self.assertEqual(code, 0, err)
        self.expect_next([LINK])

        # Only links of the scheme, in their order; the scheme in any letter case.
        other = "VEZIRIVIVUR://Auth?token=x"
        code, err = second_launch(self.desktop, ["--flag", LINK + "&n=2", "https://example.com/", other,
                                                 "vezirivivur-not://x", "/tmp/file"])
        self.assertEqual(code, 0, err)
        self.expect_next([LINK + "&n=2", other])

        # A launch without a link says nothing: the next event is the next link's.
        for args in ([], ["https://example.com/?token=x"], ["vezirivivur"]):
            code, err = second_launch(self.desktop, args)
            self.assertEqual(code, 0, err)
        code, err = second_launch(self.desktop, [LINK + "&n=3"])
        self.assertEqual(code, 0, err)
        self.expect_next([LINK + "&n=3"])

    def test_3_a_link_the_desktop_opens_reaches_the_running_program(self):
        d = self.desktop
        link = LINK + "&via=gio"
        env = dict(d.env)
        env.pop("VZ_AUTOMATION", None)
        r = subprocess.run(["gio", "open", link], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.expect_next([link])
        # What started the running program does not change.
        self.assertIsNone(self.s.invoke("plugin:deep-link|get_current"))

    def test_4_a_page_that_stopped_listening_gets_nothing(self):
        self.s.switch_to(self.widget)
        listener, channel = self.channels[self.widget]
        self.s.invoke("plugin:event|unlisten", {"event": EVENT, "eventId": listener})
        code, err = second_launch(self.desktop, [LINK + "&n=4"])
        self.assertEqual(code, 0, err)
        self.s.switch_to(self.main)
        main_listener, main_channel = self.channels[self.main]
        vd.wait_for(lambda: self.s.channel_messages(main_channel)[-1]["payload"] == [LINK + "&n=4"], 30,
                    "the main window's event")
        self.s.switch_to(self.widget)
        self.assertEqual(len(self.s.channel_messages(channel)), self.delivered)


class FirstLaunch(unittest.TestCase):
    def test_the_links_that_started_the_program_are_answered_in_both_windows(self):
        other = "Vezirivivur://second"
        with vd.Desktop("services-deeplink-first") as d:
            s = d.open(args=["--from-test", LINK, "https://example.com/", other], name="s")
            main, widget = sf.shell_windows(d, s)
            for handle in (main, widget):
                s.switch_to(handle)
                self.assertEqual(s.invoke("plugin:deep-link|get_current"), [LINK, other])

    def test_without_a_link_the_answer_is_null(self):
        with vd.Desktop("services-deeplink-none") as d:
            s = d.open(args=["--from-test", "https://example.com/?token=x"], name="s")
            s.wait_loaded()
            s.blank_page()
            self.assertIsNone(s.invoke("plugin:deep-link|get_current"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
