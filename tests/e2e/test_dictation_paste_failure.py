"""A dictation whose paste is refused keeps what the user said: on an X server without XTEST, and
with a restore delay in the settings that the paste refuses, the transcript is still written to
the History, the record button's error line says the paste failed and why, and neither the
focused field nor the clipboard is touched."""
import os
import shutil
import unittest

import vzdesktop as vd
from dictation_fixtures import Dictating, PulseServer, Speech, phrase_model, temp_folder

MODEL = "ggml-phrase.bin"
WORDS = [" Keep", " what", " I", " said"]
SAID = "Keep what I said"
PASTE_FAILED = "Paste failed, the text is kept in History: "
NO_XTEST = ("the XTEST extension of the X server is required to type into other apps: display %s"
            " does not offer it; restart the X server with XTEST enabled (it is on unless the server"
            " is started with \"-extension XTEST\"), then quit and reopen the app")
REFUSED_DELAY = ("invalid args `restoreDelayMs` for command `inject_text`: "
                 "invalid type: floating point `12.5`, expected u64")


class RefusedPaste:
    xtest = True
    restore_ms = 500

    @classmethod
    def setUpClass(cls):
        cls.work, cleanup = temp_folder("vz-dictation-paste-")
        cls.addClassCleanup(cleanup)
        cls.pulse = PulseServer().start()
        cls.addClassCleanup(cls.pulse.stop)
        cls.speech = Speech("Keep what I said.", cls.pulse, cls.work)
        cls.desktop = vd.Desktop(cls.name, env={"PULSE_SERVER": cls.pulse.server}, xtest=cls.xtest)
        cls.addClassCleanup(cls.desktop.close)
        os.makedirs(cls.desktop.models_dir(), exist_ok=True)
        phrase_model(os.path.join(cls.work, MODEL), WORDS)
        shutil.copyfile(os.path.join(cls.work, MODEL), os.path.join(cls.desktop.models_dir(), MODEL))
        cls.app = Dictating(cls.desktop)
        cls.addClassCleanup(cls.app.close)

    def expected_error(self):
        raise NotImplementedError

    def test_the_transcript_is_kept_and_the_error_line_says_the_paste_failed(self):
        app = self.app
        app.restart({"recordingMode": "toggle", "modelName": MODEL, "clipboardRestoreMs": self.restore_ms})
        owner = app.x.copy(b"earlier text")
        app.click_record()
        app.wait_main("listening", timeout=30)
        app.dictate_while(self.speech, view="main")
        app.click_record()
        app.wait_main("idle", timeout=120)
        self.assertEqual(app.error_line(), PASTE_FAILED + self.expected_error())
        app.s.screenshot("error-line")
        vd.wait_for(lambda: app.history(), 30, "the history entry")
        (entry,) = app.history()
        self.assertEqual((entry["text"], entry["wordCount"], entry["source"]), (SAID, 4, "Local"))
        self.assertGreaterEqual(entry["durationMs"], self.speech.seconds * 1000 - 100)
        # Nothing reached the focused field, and the clipboard still belongs to its owner.
        self.assertEqual(app.target.text(), b"")
        self.assertIsNone(owner.poll(), "the clipboard was taken from its owner")
        self.assertEqual(app.x.clipboard_text(), b"earlier text")
        (shown,) = app.history_view()
        self.assertIn(SAID, shown)
        app.s.screenshot("history")


class WithoutXTest(RefusedPaste, unittest.TestCase):
    name = "dictation-no-xtest"
    xtest = False

    def expected_error(self):
        return NO_XTEST % self.desktop.display


class RefusedRestoreDelay(RefusedPaste, unittest.TestCase):
    name = "dictation-bad-delay"
    restore_ms = 12.5

    def expected_error(self):
        return REFUSED_DELAY


if __name__ == "__main__":
    unittest.main(verbosity=2)
