"""The hot key typed into the main window's Settings in the real program: the widget follows each
keystroke through the shared record, and when the typing is done exactly the typed chord is held
(none of the chords on the way, not the old one), and it starts and ends the widget's dictation."""
import os
import sys
import unittest

import screens_fixtures as sf
import vzdesktop as vd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import pulse_fixture  # noqa: E402

OLD = "CommandOrControl+Shift+Space"
NEW = "Alt+F9"
BACKSPACE = "\ue003"


def registered(s, chord):
    return s.invoke("plugin:global-shortcut|is_registered", {"shortcut": chord})


class HotKeyFromSettings(unittest.TestCase):
    def test_the_widget_holds_the_chord_typed_in_the_settings_and_nothing_else(self):
        pulse = pulse_fixture.PulseServer().start()
        self.addCleanup(pulse.stop)
        with vd.Desktop("settings-hot-key", env={"PULSE_SERVER": pulse.server}) as d:
            s = d.open(name="s")
            s.wait_loaded()
            main = s.window_handle()
            s.switch_to_label("widget", timeout=30)
            widget = s.window_handle()
            pill = lambda: s.execute("const p = document.querySelector('[data-testid=widget-pill]');"
                                     "return p && p.dataset.state;")
            vd.wait_for(lambda: pill() == "idle", 30, "the widget's pill")
            vd.wait_for(lambda: registered(s, OLD), 20, "the widget to register the default hot key")

            s.switch_to(main)
            sf.open_tab(s, "Settings")
            field = s.find("input[aria-label='Hotkey']")
            # Cleared and typed key by key: every keystroke is a new setting for the widget.
            field.send_keys(BACKSPACE * len("RightControl") + NEW)
            vd.wait_for(lambda: sf.stored_record(s)["settings"]["hotkey"] == NEW, 30, "the setting")

            vd.wait_for(lambda: registered(s, NEW), 20, "the widget to register the typed chord")
            # What was registered on the way is gone again, the old chord with it.
            for chord in (OLD, "A", "Alt+F"):
                self.assertFalse(registered(s, chord), chord)

            s.switch_to(widget)
            d.x("xdotool", "keydown", "alt+F9")
            try:
                vd.wait_for(lambda: pill() == "listening", 30, "the widget to listen on the new chord")
            finally:
                d.x("xdotool", "keyup", "alt+F9")
            vd.wait_for(lambda: pill() == "idle", 30, "the release to end the dictation")
            # The old chord does nothing now.
            d.x("xdotool", "keydown", "ctrl+shift+space")
            try:
                with self.assertRaises(TimeoutError):
                    vd.wait_for(lambda: pill() != "idle", 1.5, "the widget to stay idle")
            finally:
                d.x("xdotool", "keyup", "ctrl+shift+space")


if __name__ == "__main__":
    unittest.main()
