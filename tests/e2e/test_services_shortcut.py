"""System-wide hot keys in the real program: a page registers a chord with a channel, the X
server's key events come back as one press and one release however long the keys are held, a
chord another application holds is refused by name, and the interface's widget registers its own
hot key and starts a dictation with it."""
import os
import sys
import time
import unittest

import services_fixtures as sf
import vzdesktop as vd
from test_bridge import WIDGET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import pulse_fixture  # noqa: E402

CHORD = "CommandOrControl+Shift+Space"
KEYS = "ctrl+shift+space"
GRAB = ("space", "control", "shift")


def reports(session, channel, count, timeout=10):
    """Waits for `count` messages on the channel; answers them all."""
    return vd.wait_for(lambda: (lambda m: m if m is not None and len(m) >= count else None)(
        session.channel_messages(channel)), timeout, "%d hot-key reports" % count)


class Shortcuts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = d = vd.Desktop("services-shortcut")
        cls.addClassCleanup(d.close)
        cls.s = d.open(name="s")
        cls.main, cls.widget = sf.shell_windows(d, cls.s)
        d.x("xset", "r", "on")

    def on(self, handle):
        self.s.switch_to(handle)
        return self.s

    def register(self, session, shortcuts=(CHORD,)):
        channel = session.new_channel()
        r = session.invoke_raw("plugin:global-shortcut|register",
                               {"shortcuts": list(shortcuts), "handler": {"__vzChannel": channel}})
        return channel, r

    def is_registered(self, shortcut=CHORD):
        return self.s.invoke("plugin:global-shortcut|is_registered", {"shortcut": shortcut})

    def test_1_a_held_chord_is_one_press_and_one_release(self):
        d = self.desktop
        # The X server repeats a held key here: another client holding the chord sees it again
        # and again while it is down (it does not ask for detectable auto-repeat).
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")
            sf.hold_keys(d, KEYS, 1.2)
            vd.wait_for(lambda: "released" in other.events and other.events[-1] == "released", 30,
                        "the other client's events")
            self.assertGreater(other.events.count("pressed"), 3, other.events)

        widget = self.on(self.widget)
        channel, r = self.register(widget)
        self.assertEqual(r, {"ok": None})
        self.assertTrue(self.is_registered())
        # From the other window too, and by chord, not by spelling.
        self.assertTrue(self.on(self.main).invoke("plugin:global-shortcut|is_registered",
                                                  {"shortcut": "shift+ctrl+SPACE"}))
        widget = self.on(self.widget)
        sf.hold_keys(d, KEYS, 1.2)
        got = reports(widget, channel, 2)
        rid = got[0]["id"]
        self.assertEqual(got, [{"shortcut": CHORD, "id": rid, "state": "Pressed"},
                               {"shortcut": CHORD, "id": rid, "state": "Released"}])

        # Again, letting go of the modifiers first, then the key.
        d.x("xdotool", "keydown", KEYS)
        time.sleep(0.8)
        for key in ("ctrl", "shift", "space"):
            d.x("xdotool", "keyup", key)
        got = reports(widget, channel, 4)
        self.assertEqual([m["state"] for m in got], ["Pressed", "Released", "Pressed", "Released"])
        # Keys that are not the chord report nothing: the chord's next press and release come
        # right after the last ones.
        for keys in ("ctrl+shift+a", "space", "shift+space", "ctrl+space", "ctrl+alt+shift+space"):
            d.x("xdotool", "key", keys)
        sf.hold_keys(d, KEYS, 0.1)
        got = reports(widget, channel, 6)
        self.assertEqual([m["state"] for m in got], ["Pressed", "Released"] * 3)
        self.assertIsNone(self.s.invoke("plugin:global-shortcut|unregister", {"shortcuts": [CHORD]}))

    def test_2_unregister_stops_the_reports_and_gives_the_key_back(self):
        d = self.desktop
        widget = self.on(self.widget)
        channel, r = self.register(widget)
        self.assertEqual(r, {"ok": None})
        sf.hold_keys(d, KEYS, 0.2)
        reports(widget, channel, 2)
        self.assertIsNone(widget.invoke("plugin:global-shortcut|unregister", {"shortcuts": [CHORD]}))
        self.assertFalse(self.is_registered())
        # Another application can take the key now, and the key goes to it, not to the program.
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")
            sf.hold_keys(d, KEYS, 0.2)
            vd.wait_for(lambda: other.events[-2:] == ["pressed", "released"], 30, "the other client's key")
        self.assertEqual(len(widget.channel_messages(channel)), 2)
        # Unregistering what is not registered does nothing.
        self.assertIsNone(widget.invoke("plugin:global-shortcut|unregister", {"shortcuts": [CHORD]}))

    def test_3_a_chord_another_application_holds_is_refused_by_name(self):
        d = self.desktop
        widget = self.on(self.widget)
        taken = 'shortcut "%s" is already in use by another application' % CHORD
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")
            _, r = self.register(widget)
            self.assertEqual(r.get("err"), taken)
            # All or nothing: the chord that was free is not kept either, and is free for others.
            _, r = self.register(widget, ("CommandOrControl+Shift+F7", CHORD))
            self.assertEqual(r.get("err"), taken)
            self.assertFalse(self.is_registered())
            self.assertFalse(self.is_registered("CommandOrControl+Shift+F7"))
            with sf.KeyGrabber(d, "F7", "control", "shift") as third:
                self.assertEqual(third.state, "grabbed")
            # The other application still gets its key.
            sf.hold_keys(d, KEYS, 0.2)
            vd.wait_for(lambda: other.events[-2:] == ["pressed", "released"], 30, "the other client's key")
        # Once it has let go, the program can have it.
        channel, r = self.register(widget)
        self.assertEqual(r, {"ok": None})
        sf.hold_keys(d, KEYS, 0.2)
        self.assertEqual([m["state"] for m in reports(widget, channel, 2)], ["Pressed", "Released"])
        widget.invoke("plugin:global-shortcut|unregister", {"shortcuts": [CHORD]})

    def test_4_a_page_that_goes_gives_its_keys_back(self):
        d, s = self.desktop, self.s
        # The window closes: nobody could receive the reports any more.
        _, r = self.register(self.on(self.widget))
        self.assertEqual(r, {"ok": None})
        self.on(self.main).invoke("plugin:window|close", {"label": "widget"})
        vd.wait_for(lambda: "widget" not in s.invoke("plugin:window|get_all_windows"), 30, "the widget to close")
        self.assertFalse(self.is_registered())
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")

        # The window's page makes way for another: that one registers for itself if it wants to.
        _, r = self.register(self.on(self.main))
        self.assertEqual(r, {"ok": None})
        s.blank_page()
        self.assertFalse(self.is_registered())
        with sf.KeyGrabber(d, *GRAB) as other:
            self.assertEqual(other.state, "grabbed")

        # A widget again for whatever runs after this.
        s.invoke("plugin:webview|create_webview_window", {"options": WIDGET})
        type(self).widget = s.switch_to_label("widget")
        s.wait_loaded()
        s.switch_to(self.main)


class InterfaceHotKey(unittest.TestCase):
    """The widget that the main window's interface creates registers the default hot key itself,
    and the key starts a dictation in the widget's session. A private PulseAudio gives the
    program a microphone, so that the recording really starts."""

    def test_the_widget_registers_the_default_hot_key_and_it_starts_a_dictation(self):
        pulse = pulse_fixture.PulseServer().start()
        self.addCleanup(pulse.stop)
        with vd.Desktop("services-hotkey", env={"PULSE_SERVER": pulse.server}, compositor=True) as d:
            d.x("xset", "r", "on")
            s = d.open(name="s")
            s.wait_loaded()
            main = s.window_handle()
            s.switch_to_label("widget", timeout=30)
            pill = lambda: s.execute("const p = document.querySelector('[data-testid=widget-pill]');"
                                     "return p && {state: p.dataset.state, text: p.textContent};")
            vd.wait_for(lambda: (pill() or {}).get("state") == "idle", 30, "the widget's pill")
            # The default setting "RightControl" is registered as the chord.
            vd.wait_for(lambda: s.invoke("plugin:global-shortcut|is_registered", {"shortcut": CHORD}), 20,
                        "the widget to register its hot key")
            border = lambda: s.execute("return getComputedStyle("
                                       "document.querySelector('[data-testid=widget-pill]')).borderColor;")
            idle_border = border()
            wid = d.x_window("widget")
            self.assertEqual(d.x_geometry(wid)[2:], (200, 40))
            s.wait_loaded()
            d.screen("hotkey-idle")

            d.x("xdotool", "keydown", KEYS)
            try:
                vd.wait_for(lambda: (pill() or {}).get("state") == "listening", 30, "the widget to listen")
                self.assertIn("Listening…", pill()["text"])
                vd.wait_for(lambda: d.x_geometry(wid)[2:] == (280, 60), 30,
                            "the widget to grow (it is %r)" % (d.x_geometry(wid)[2:],))
                s.wait_loaded()  # painted at its new size
                s.screenshot("widget-listening")
                d.screen("hotkey-listening")
                # The recording is the native recorder's: the microphone is open.
                self.assertIn("[voice] input device: Virtual Microphone", sf.program_stderr(d))
                # It is the widget's session that listens, not the main window's.
                s.switch_to(main)
                self.assertEqual(s.find("[data-testid=mic-button]").attribute("data-state"), "idle")
                s.switch_to_label("widget")
            finally:
                d.x("xdotool", "keyup", KEYS)
            # Push-to-talk: the release ends it, and the widget goes back to its idle size.
            vd.wait_for(lambda: (pill() or {}).get("state") == "idle", 30, "the dictation to end")
            vd.wait_for(lambda: d.x_geometry(wid)[2:] == (200, 40), 30, "the widget to shrink")
            # Its border fades back from the listening red.
            vd.wait_for(lambda: border() == idle_border, 30, "the idle border")
            s.wait_loaded()
            d.screen("hotkey-after")


if __name__ == "__main__":
    unittest.main(verbosity=2)
