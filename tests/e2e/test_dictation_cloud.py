"""Whole cloud dictations in the real program, against a loopback HTTPS stand-in for the maker's
service: the account token in the Secret Service of the test's session bus, the recording sent as
a 16 kHz mono WAV with the bearer token, the transcript cleaned up with the user's instructions,
the cleaned text pasted and kept as a cloud entry; a failing service shown under the record
button with nothing pasted; a press while the service transcribes changing nothing. Then the
web view's side of the set-up: the security policy admits that one origin, and the stand-in's
certificate is taken for its host only, every other certificate still being checked."""
import math
import os
import threading
import time
import unittest

import vzdesktop as vd
from dictation_fixtures import (CLEANUP_PATH, TRANSCRIBE_PATH, Dictating, PulseServer, ServiceStandIn,
                                SessionBus, Speech, TestCA, read_wav, temp_folder)

TOKEN = "vz-test-token-7f3a9c"
SENTENCE = "Please send the web hook now."
TRANSCRIPT = "please send the web hook now"
AFTER_DICTIONARY = "please post the WebHook now"
CLEANED = "Please post the WebHook now."
INSTRUCTIONS = "Capitalise the first word and end with a full stop.\n"
DICTIONARY = [{"spoken": "web hook", "replacement": "WebHook"}, {"spoken": "send", "replacement": "post"}]
RESTORE_MS = 800


class CloudDictation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, cleanup = temp_folder("vz-dictation-cloud-")
        cls.addClassCleanup(cleanup)
        cls.ca = TestCA()
        cls.addClassCleanup(cls.ca.cleanup)
        cls.service = ServiceStandIn(cls.ca)
        cls.addClassCleanup(cls.service.close)
        cls.pulse = PulseServer().start()
        cls.addClassCleanup(cls.pulse.stop)
        cls.speech = Speech(SENTENCE, cls.pulse, cls.work)
        # gnome-keyring on a bus of the test's own: the credential store the token goes into.
        cls.bus = SessionBus(keyring=True)
        cls.addClassCleanup(cls.bus.close)
        cls.desktop = vd.Desktop("dictation-cloud", env={
            "PULSE_SERVER": cls.pulse.server,
            "DBUS_SESSION_BUS_ADDRESS": cls.bus.address,
            "VZ_TEST_SERVICE_ORIGIN": cls.service.origin,
            "VZ_TEST_WEB_CERT": cls.service.cert,
        })
        cls.addClassCleanup(cls.desktop.close)
        cls.app = Dictating(cls.desktop)
        cls.addClassCleanup(cls.app.close)
        # The token goes into the credential store before the interface loads it.
        cls.app.s.blank_page()
        cls.app.s.invoke("plugin:credentials|set", {"value": TOKEN})
        assert cls.bus.secret_tool("lookup", "entry", "account-token") == (0, TOKEN), "the token is not in the keyring"

    def setUp(self):
        self.service.clear()
        self.service.transcribe_status = 200
        self.service.transcript = TRANSCRIPT
        self.service.cleanup_status = 200
        self.service.cleaned = CLEANED
        self.service.gate = None

    def start(self, mode, language="auto"):
        self.app.restart({"recordingMode": mode, "cloudEnabled": True, "clipboardRestoreMs": RESTORE_MS,
                          "language": language, "modelName": "ggml-none.bin"},
                         dictionary=DICTIONARY, instructions=INSTRUCTIONS)
        self.owner = self.app.x.copy(b"earlier text")

    def check_auth(self, request):
        self.assertEqual(request["headers"].get("authorization"), "Bearer " + TOKEN)

    def check_wav(self, data, seconds_at_least):
        channels, rate, bits, header, samples = read_wav(data)
        self.assertEqual((channels, rate, bits), (1, 16000, 16))
        n = len(samples)
        self.assertEqual(len(data), 44 + 2 * n)
        self.assertEqual(header[:4] + header[8:16] + header[36:40], b"RIFFWAVEfmt data")
        self.assertEqual(int.from_bytes(header[4:8], "little"), 36 + 2 * n)
        self.assertEqual(int.from_bytes(header[40:44], "little"), 2 * n)
        self.assertGreaterEqual(n, int(16000 * seconds_at_least))
        # The voice is in it, not silence.
        rms = math.sqrt(sum(v * v for v in samples) / max(1, n))
        self.assertGreater(rms, 300, "the recording sent to the service is nearly silent")

    def test_1_hot_key_dictation_is_transcribed_cleaned_up_pasted_and_kept(self):
        self.start("ptt")
        app = self.app
        app.key_down()
        app.wait_widget("listening", timeout=30)
        app.dictate_while(self.speech)
        time.sleep(0.3)
        app.key_up()
        app.target.wait_text(CLEANED.encode(), timeout=30)
        app.x.wait_clipboard(b"earlier text", timeout=30)

        (transcribe,) = self.service.posts(TRANSCRIBE_PATH)
        self.check_auth(transcribe)
        parts = transcribe["parts"]
        # "auto" leaves the language to the service: three parts, in this order.
        self.assertEqual([(p[0], p[1], p[2]) for p in parts],
                         [("provider", None, None), ("model", None, None), ("file", "audio.wav", "audio/wav")])
        self.assertEqual([parts[0][3], parts[1][3]], [b"groq", b"whisper-large-v3-turbo"])
        self.check_wav(parts[2][3], self.speech.seconds - 0.2)

        (cleanup,) = self.service.posts(CLEANUP_PATH)
        self.assertGreater(self.service.requests.index(cleanup), self.service.requests.index(transcribe))
        self.check_auth(cleanup)
        self.assertEqual(cleanup["headers"].get("content-type"), "application/json")
        body = cleanup["json"]
        self.assertEqual(list(body), ["provider", "model", "payload"])
        self.assertEqual(body, {
            "provider": "groq",
            "model": "llama-3.3-70b-versatile",
            "payload": {"model": "llama-3.3-70b-versatile", "messages": [
                {"role": "system", "content": INSTRUCTIONS},
                {"role": "user", "content": AFTER_DICTIONARY},
            ]},
        })

        app.wait_widget("idle")
        vd.wait_for(lambda: app.history(), 30, "the history entry")
        (entry,) = app.history()
        self.assertEqual((entry["text"], entry["wordCount"], entry["source"]), (CLEANED, 5, "Cloud"))
        (shown,) = app.history_view()
        self.assertIn(CLEANED, shown)
        self.assertIn("Cloud", shown)

    def test_2_a_failing_service_is_shown_under_the_record_button_and_nothing_is_pasted(self):
        self.service.transcribe_status = 500
        self.start("toggle", language="de")
        app = self.app
        app.click_record()
        app.wait_main("listening", timeout=30)
        app.dictate_while(self.speech, view="main")
        app.click_record()
        app.wait_main("idle", timeout=30)
        self.assertEqual(app.error_line(), "Cloud transcription failed (500).")
        app.s.screenshot("cloud-500")
        vd.wait_for(lambda: "[VOICE] pipeline error: Cloud transcription failed (500)." in app.log(), 30,
                    "the console line of the failure")
        (transcribe,) = self.service.posts(TRANSCRIBE_PATH)
        # A chosen language goes along as the fourth part.
        self.assertEqual([p[0] for p in transcribe["parts"]], ["provider", "model", "file", "language"])
        self.assertEqual(transcribe["parts"][3][3], b"de")
        self.assertEqual(self.service.posts(CLEANUP_PATH), [])
        time.sleep(0.5)
        self.assertEqual(app.target.text(), b"")
        self.assertIsNone(self.owner.poll(), "the clipboard was taken from its owner")
        self.assertEqual(app.x.clipboard_text(), b"earlier text")
        self.assertEqual(app.history(), [])
        # The line stays until the next recording begins, which clears it.
        self.assertEqual(app.error_line(), "Cloud transcription failed (500).")
        app.click_record()
        app.wait_main("listening", timeout=30)
        self.assertIsNone(app.error_line())
        app.click_record()
        app.wait_main("idle", timeout=30)

    def test_3_a_press_while_the_service_transcribes_does_nothing(self):
        self.service.gate = threading.Event()
        self.start("ptt")
        app = self.app
        app.key_down()
        app.wait_widget("listening", timeout=30)
        app.dictate_while(self.speech)
        app.key_up()
        self.service.wait_posts(TRANSCRIBE_PATH)
        self.assertEqual(app.widget_state(), "processing")
        app.wait_widget_size((220, 50))
        app.tap()
        app.key_down()
        # Held: a press now would have started a recording at once, and none is running.
        time.sleep(0.5)
        self.assertEqual(app.widget_state(), "processing")
        self.assertEqual(app.s.invoke_raw("stop_recording").get("err"), "not recording")
        app.key_up()
        self.service.gate.set()
        app.target.wait_text(CLEANED.encode(), timeout=30)
        app.wait_widget("idle")
        # Not remembered for later either.
        time.sleep(0.5)
        self.assertEqual(app.widget_state(), "idle")
        self.assertEqual(len(self.service.posts(TRANSCRIBE_PATH)), 1)
        self.assertEqual(len(app.history()), 1)

    def test_4_the_policy_admits_the_service_origin_alone(self):
        app = self.app
        self.start("ptt")
        s = app.on_main()
        other = self.service.origin.replace("127.0.0.1", "localhost")
        got = s.execute_async("""
            const [service, other, built_in, done] = arguments;
            const blocked = [];
            document.addEventListener('securitypolicyviolation',
                (e) => blocked.push([e.blockedURI, e.violatedDirective]));
            const post = (base) => fetch(base + '/api/proxy', {method: 'POST',
                headers: {'Content-Type': 'application/json'}, body: '{}'})
              .then((r) => 'status ' + r.status, (e) => 'failed: ' + e.name);
            Promise.all([post(service), post(other), post(built_in)]).then((answers) =>
                setTimeout(() => done({answers, blocked}), 100));
        """, self.service.origin, other, os.environ.get("VZ_SERVICE_ORIGIN", "https://ostrel.example"))
        self.assertEqual(got["answers"], ["status 200", "failed: TypeError", "failed: TypeError"])
        self.assertEqual([b[1].split()[0] for b in got["blocked"]], ["connect-src", "connect-src"], got)
        self.assertTrue(got["blocked"][0][0].startswith(other), got)
        self.assertEqual([r["path"] for r in self.service.posts()], [CLEANUP_PATH])

    def test_5_the_token_stays_out_of_every_line_the_program_wrote(self):
        # Runs last: by now the program has written the lines of every dictation above.
        log = self.app.log()
        self.assertIn("[VOICE]", log)
        self.assertNotIn(TOKEN, log)


class UnknownCertificate(unittest.TestCase):
    def test_a_certificate_other_than_the_one_given_is_refused(self):
        ca = TestCA()
        self.addCleanup(ca.cleanup)
        service = ServiceStandIn(ca)
        self.addCleanup(service.close)
        other_cert, _ = ca.issue(names=("localhost",), ips=("127.0.0.1",))
        with vd.Desktop("dictation-cert", env={"VZ_TEST_SERVICE_ORIGIN": service.origin,
                                               "VZ_TEST_WEB_CERT": other_cert}) as d:
            s = d.open(name="s")
            s.wait_loaded()
            got = s.execute_async("""
                const [service, done] = arguments;
                fetch(service + '/api/proxy', {method: 'POST', body: '{}'})
                  .then((r) => done('status ' + r.status), (e) => done('failed: ' + e.name));
            """, service.origin)
            self.assertEqual(got, "failed: TypeError")
            self.assertEqual(service.posts(), [])
            # The stand-in notes the broken handshake on its own thread, maybe after the page heard.
            vd.wait_for(lambda: service.tls_failures, 30, "the web view to reach the stand-in")


if __name__ == "__main__":
    unittest.main(verbosity=2)
