"""Whole local dictations in the real program: the hot key held (push-to-talk) or the record
button clicked twice (toggle), espeak-ng speech in the virtual microphone at real-time pace, the
fixed-phrase model chosen in the settings, the dictionary applied, the text pasted into the
focused window of another program, the clipboard's earlier text put back after the restore delay
of the settings, and the entry in the History; then the 350 ms guard of the hot key."""
import os
import shutil
import time
import unittest

import vzdesktop as vd
from dictation_fixtures import Dictating, PasteTarget, PulseServer, Speech, phrase_model, temp_folder

MODEL = "ggml-phrase.bin"
# What the model answers for any audio; the dictionary turns it into PASTED.
WORDS = [" Please", " send", " the", " web", " hook", " now"]
DICTIONARY = [{"spoken": "web hook", "replacement": "WebHook"}, {"spoken": "send", "replacement": "post"}]
PASTED = "Please post the WebHook now"
SENTENCE = "Please send the web hook now."
RESTORE_MS = 1500
EMPTY = "[VOICE] transcription was EMPTY"
DEVICE_LINE = "[voice] input device: "
LISTENING_TIMES_JS = """
const pill = document.querySelector('[data-testid=widget-pill]');
window.__vzTestListening = [];
new MutationObserver(() => {
  if (pill.dataset.state === 'listening') window.__vzTestListening.push(performance.timeOrigin + performance.now());
}).observe(pill, {attributes: true, attributeFilter: ['data-state']});
"""


class LocalDictation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, cleanup = temp_folder("vz-dictation-")
        cls.addClassCleanup(cleanup)
        cls.pulse = PulseServer().start()
        cls.addClassCleanup(cls.pulse.stop)
        cls.speech = Speech(SENTENCE, cls.pulse, cls.work)
        cls.desktop = vd.Desktop("dictation-local", env={"PULSE_SERVER": cls.pulse.server})
        cls.addClassCleanup(cls.desktop.close)
        os.makedirs(cls.desktop.models_dir(), exist_ok=True)
        phrase_model(os.path.join(cls.work, MODEL), WORDS)
        shutil.copyfile(os.path.join(cls.work, MODEL), os.path.join(cls.desktop.models_dir(), MODEL))
        cls.app = Dictating(cls.desktop)
        cls.addClassCleanup(cls.app.close)

    def start(self, mode):
        self.app.restart({"recordingMode": mode, "modelName": MODEL, "clipboardRestoreMs": RESTORE_MS,
                          "language": "auto"}, dictionary=DICTIONARY)
        self.owner = self.app.x.copy(b"earlier text")

    def check_pasted_and_restored(self, text=PASTED):
        app = self.app
        app.target.wait_text(text.encode(), timeout=120)
        pasted_at = time.monotonic()
        # Within the restore delay the clipboard holds the dictation; then the earlier text again.
        self.assertEqual(app.x.clipboard_text(), text.encode())
        app.x.wait_clipboard(b"earlier text", timeout=30)
        self.assertGreater(time.monotonic() - pasted_at, (RESTORE_MS - 500) / 1000.0,
                           "the earlier text came back well before the restore delay of the settings")

    def held_until_it_stops(self, began, state):
        """Seconds from `began` until the view is seen to have stopped listening: the longest the
        recording can have run, however late a busy machine lets the program hear the release."""
        vd.wait_for(lambda: state() != "listening", 30, "the view to stop listening")
        return time.monotonic() - began

    def check_entry(self, held_seconds):
        app = self.app
        vd.wait_for(lambda: app.history(), 30, "the history entry")
        history = app.history()
        self.assertEqual(len(history), 1, history)
        entry = history[0]
        self.assertEqual((entry["text"], entry["wordCount"], entry["source"]), (PASTED, 5, "Local"))
        # The duration is the time the recording ran: at least the speech, and within the time
        # until it was seen to stop (with room for the clocks' reading).
        self.assertGreaterEqual(entry["durationMs"], self.speech.seconds * 1000 - 100)
        self.assertLessEqual(entry["durationMs"], held_seconds * 1000 + 1000)
        shown = app.history_view()
        self.assertEqual(len(shown), 1, shown)
        self.assertIn(PASTED, shown[0])
        self.assertIn("5w", shown[0])
        self.assertIn("Local", shown[0])

    def test_push_to_talk_with_the_hot_key(self):
        self.start("ptt")
        app = self.app
        self.assertEqual(app.widget_state(), "idle")
        began = time.monotonic()
        app.key_down()
        app.wait_widget("listening", timeout=30)
        # The main window's session is not the one recording.
        self.assertEqual(app.main_state(), "idle")
        app.wait_widget_size((280, 60))
        peak = app.dictate_while(self.speech)
        # The meter followed the voice: above the floor its bars keep at silence.
        self.assertGreater(peak, 20, "the widget's level meter never moved")
        self.assertEqual(app.widget_state(), "listening")
        time.sleep(0.3)  # the last of the speech reaches the program
        app.key_up()
        held = self.held_until_it_stops(began, app.widget_state)
        self.check_pasted_and_restored()
        app.wait_widget("idle")
        app.wait_widget_size((200, 40))
        self.check_entry(held)
        self.desktop.screen("ptt-pasted")
        # Nothing records any more.
        self.assertEqual(app.s.invoke_raw("stop_recording").get("err"), "not recording")

    def test_toggle_with_the_record_button(self):
        self.start("toggle")
        app = self.app
        self.assertEqual(app.main_state(), "idle")
        began = time.monotonic()
        app.click_record()
        app.wait_main("listening", timeout=30)
        self.assertEqual(app.widget_state(), "idle")
        app.s.switch_to(app.main)
        app.s.wait_loaded()
        app.s.screenshot("toggle-listening")
        peak = app.dictate_while(self.speech, view="main")
        self.assertGreater(peak, 20, "the record button's level meter never moved")
        time.sleep(0.3)
        app.click_record()
        held = self.held_until_it_stops(began, app.main_state)
        self.check_pasted_and_restored()
        app.wait_main("idle")
        self.assertIsNone(app.error_line())
        self.check_entry(held)

    # ---- the 350 ms guard of the hot key

    def test_push_to_talk_release_soon_after_the_start_still_ends_the_recording(self):
        self.start("ptt")
        app = self.app
        feeder = self.speech.play()
        time.sleep(0.3)
        pressed = app.keys.down()
        time.sleep(0.2)
        released = app.keys.up()
        # The recording began after the press, so it had run for less than this when released.
        self.assertLess(released - pressed, 350, "the test could not release within 350 ms of the start")
        app.target.wait_text(PASTED.encode(), timeout=120)
        app.wait_widget("idle")
        feeder.join()
        # It ended at the release, long before the speech did.
        (entry,) = app.history()
        self.assertLess(entry["durationMs"], 1000)
        self.assertEqual(app.s.invoke_raw("stop_recording").get("err"), "not recording")

    def test_push_to_talk_key_let_go_while_the_microphone_opens_ends_the_recording(self):
        # Press and release reach the program together, so the release comes while the start is
        # still under way; the recording must not stay open with nobody holding the key.
        self.start("ptt")
        app = self.app
        feeder = self.speech.play()
        time.sleep(0.3)
        before = app.log().count(EMPTY)
        app.keys.tap()
        vd.wait_for(lambda: app.target.text() == PASTED.encode() or app.log().count(EMPTY) > before, 120,
                    "the dictation to end (the widget is %s)" % app.widget_state())
        app.wait_widget("idle")
        self.assertEqual(app.s.invoke_raw("stop_recording").get("err"), "not recording")
        feeder.join()

    def test_toggle_press_within_350_ms_of_the_start_is_ignored(self):
        self.start("toggle")
        app = self.app
        # The widget's page notes when it shows "listening", so that the test knows afterwards
        # whether its second press came after the start and within 350 ms of it. A busy machine
        # can miss that window; such a round is ended and tried again.
        app.on_widget().execute(LISTENING_TIMES_JS)
        for attempt in range(5):
            feeder = self.speech.play()
            starts = app.log().count(DEVICE_LINE)
            app.keys.tap()
            vd.wait_for(lambda: app.log().count(DEVICE_LINE) > starts, 30, "the recording to start", interval=0.002)
            time.sleep(0.05)
            second = app.keys.tap()
            app.wait_widget("listening")
            began = app.on_widget().execute("return window.__vzTestListening[window.__vzTestListening.length - 1];")
            if 20 <= second - began <= 250:
                break
            feeder.join()
            app.keys.tap()
            app.wait_widget("idle")
            app.target.wait_text(PASTED.encode() * (attempt + 1), timeout=120)
        else:
            self.fail("no second press landed within 350 ms of the start in five rounds")
        app.target.close()
        app.target = PasteTarget(app.x)
        app.x.copy(b"earlier text")
        # Neither that press nor the releases ended it: it goes on listening until the next press.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.assertEqual(app.widget_state(), "listening")
            time.sleep(0.05)
        self.assertEqual(app.target.text(), b"")
        feeder.join()
        # Taken before the press is sent: the program cannot have had it earlier, however long
        # a busy machine keeps this process from reading the clock afterwards.
        ended = time.time() * 1000.0
        app.keys.tap()
        self.check_pasted_and_restored()
        app.wait_widget("idle")
        entry = app.history()[0]
        self.assertGreaterEqual(entry["durationMs"], ended - second)


if __name__ == "__main__":
    unittest.main(verbosity=2)
