"""Model downloads of the real program from a model host that goes silent (the host under its real
name, as the model screen's tests reach it: loopback HTTPS behind a CONNECT proxy): the download
fails with the timed-out text, no partial file stays, and the next download runs as usual."""
import os
import threading
import unittest

import screens_fixtures as sf
import vzdesktop as vd
from https_fixture import pattern_bytes

# The test build's hooks shorten the limits, so that no test waits the build's own.
LIMIT_MS = 1500
IDLE_TEXT = "timed out: nothing received for 1.5 s"


class SilentModelHost(unittest.TestCase):
    def setUp(self):
        self.host = sf.ModelHost()
        self.addCleanup(self.host.close)
        env = dict(self.host.env)
        env.update({"VZ_TEST_HTTP_CONNECT_LIMIT_MS": str(LIMIT_MS), "VZ_TEST_HTTP_IDLE_LIMIT_MS": str(LIMIT_MS)})
        self.d = vd.Desktop("download-limits", env=env)
        self.addCleanup(self.d.close)
        self.s = self.d.open(name="page")
        self.s.blank_page()
        self.never = threading.Event()
        self.addCleanup(self.never.set)

    def download(self, path, file):
        return self.s.invoke_raw("download_model", {"url": "https://%s%s" % (sf.MODEL_HOST, path), "file": file})

    def models(self):
        return sf.folder_listing(self.d.models_dir()) or []

    def test_a_silent_host_times_out_and_leaves_no_partial_file(self):
        body = pattern_bytes(3 << 20, seed=31)
        cases = [
            ("connected, no answer", "ggml-held.bin", {"hold": (self.never, 600)}),
            ("half the file, then nothing", "ggml-half.bin", {"gate": (len(body) // 2, self.never, 600)}),
        ]
        for what, file, route in cases:
            path = self.host.serve_model(file, body=body, **route)
            answer = self.download(path, file)
            self.assertEqual(answer.get("err"), IDLE_TEXT, what)
            self.assertEqual(self.models(), [], what)
        # The workers were given back: the next download comes whole.
        path = self.host.serve_model("ggml-tiny.bin", body=body)
        answer = self.download(path, "ggml-tiny.bin")
        self.assertEqual(answer, {"ok": os.path.join(self.d.models_dir(), "ggml-tiny.bin")})
        self.assertEqual(self.models(), ["ggml-tiny.bin"])
        with open(os.path.join(self.d.models_dir(), "ggml-tiny.bin"), "rb") as f:
            self.assertEqual(f.read(), body)


if __name__ == "__main__":
    unittest.main(verbosity=2)
