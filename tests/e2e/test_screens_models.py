"""The model manager of the Settings screen in the real program, against the model host under its
real name (loopback HTTPS with a test root, reached through a CONNECT proxy in HTTPS_PROXY; the
catalogue as shipped): Get shows the spinner while the file comes, then the check mark, and
selects the model; a failed download gives Get back and changes nothing else."""
import os
import threading
import unittest

import screens_fixtures as sf
import vzdesktop as vd

ROWS = ["tiny", "base", "small", "medium", "large", "distil"]


class ModelManager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = sf.ModelHost()
        try:
            cls.d = vd.Desktop("screens-models", env=cls.host.env)
        except BaseException:
            cls.host.close()
            raise
        try:
            cls.s = cls.d.open(name="main")
            sf.start_with_record(cls.s, {"settings": {"showWidget": False}, "history": [], "dictionary": [],
                                         "customInstructions": ""})
            sf.open_tab(cls.s, "Settings")
        except BaseException:
            cls.d.close()
            cls.host.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.host.close()

    def row(self, model_id):
        return self.s.find("[data-testid=model-%s]" % model_id)

    def row_end(self, model_id):
        """What the row shows at its right end: "check", "spinner" or "get"."""
        return self.s.execute(
            """const row = document.querySelector(arguments[0]);
               if (!row) return null;
               if (row.querySelector("[aria-label=Downloaded]")) return "check";
               if (row.querySelector("[role=status][aria-label=Downloading]")) return "spinner";
               const get = [...row.querySelectorAll("button")].find((b) => b.textContent.trim() === "Get");
               return get ? "get" : "nothing";""", "[data-testid=model-%s]" % model_id)

    def selected(self):
        return [m for m in ROWS if self.row(m).attribute("aria-current") == "true"]

    def model_name(self):
        return sf.stored_record(self.s)["settings"]["modelName"]

    def models(self):
        return sf.folder_listing(self.d.models_dir())

    def click_get(self, model_id):
        sf.button_with_text(self.s, "Get", "[data-testid=model-%s]" % model_id).click()

    def test_1_a_first_start_offers_every_model(self):
        self.assertEqual(self.models(), [])
        self.assertEqual([self.row_end(m) for m in ROWS], ["get"] * len(ROWS))
        # The default model is selected though it is not there yet.
        self.assertEqual(self.selected(), ["base"])
        self.s.screenshot("settings-first-start")

    def test_2_the_input_boxes_are_drawn_dark_as_the_theme_has_them(self):
        # Within each box: the choice list's whole face inside its border, and where the number
        # fields' arrows are (their values stand at the left).
        boxes = self.s.execute(
            """return [...document.querySelectorAll("main select, main input[type=number]")]
                 .map((e) => ({label: e.getAttribute("aria-label"), kind: e.tagName}));""")
        self.assertEqual([b["label"] for b in boxes],
                         ["Mode", "Silence threshold", "Max duration (s)", "Clipboard restore (ms)"])
        faces = {}
        for b in boxes:
            self.s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});",
                           "[aria-label='%s']" % b["label"])
            self.s.wait_loaded()
            r = self.s.execute("return document.querySelector(arguments[0]).getBoundingClientRect().toJSON();",
                               "[aria-label='%s']" % b["label"])
            picture = self.s.screenshot("settings-box-" + b["label"].split(" ")[0].lower())
            if b["kind"] == "SELECT":
                area = (r["left"] + 2, r["top"] + 2, r["right"] - 2, r["bottom"] - 2)
            else:
                area = (r["right"] - 25, r["top"] + 6, r["right"] - 10, r["bottom"] - 6)
            faces[b["label"]] = round(sf.mean_luminance(picture, *area))
        # The surface colour is about 16, the dark theme's arrows about 60; light text raises
        # that a little, a light control face (about 240) a lot.
        self.assertEqual([label for label, face in faces.items() if face >= 110], [], faces)
        self.s.execute("document.querySelector('main').scrollTop = 0;")

    def test_3_get_downloads_through_the_proxy_and_selects_the_model(self):
        body = sf.pattern_bytes(3 * 1024 * 1024 + 17, seed=7)
        release = threading.Event()
        self.addCleanup(release.set)
        path = self.host.serve_model("ggml-tiny.bin", body=body, gate=(256 * 1024, release, 60))
        self.click_get("tiny")
        # The file is coming and the rest is held back: the row turns.
        self.assertTrue(self.host.server.wait_for_request(path, 20), "no request for the model")
        vd.wait_for(lambda: self.row_end("tiny") == "spinner", 30, "the spinner")
        self.s.screenshot("settings-downloading")
        self.d.screen("settings-downloading-screen")
        self.assertNotIn("ggml-tiny.bin", self.models())
        self.assertEqual(self.selected(), ["base"])
        release.set()

        vd.wait_for(lambda: self.row_end("tiny") == "check", 30, "the check mark")
        vd.wait_for(lambda: self.selected() == ["tiny"], 30, "Tiny to be selected")
        self.s.screenshot("settings-downloaded")
        self.assertEqual(self.model_name(), "ggml-tiny.bin")
        self.assertEqual(self.models(), ["ggml-tiny.bin"])
        with open(os.path.join(self.d.models_dir(), "ggml-tiny.bin"), "rb") as f:
            self.assertEqual(f.read(), body)
        # Under the host's real name, through the proxy, at the catalogue's address.
        # (The updater's check at start goes through the proxy too, and is refused there.)
        to_host = [l for l in self.host.proxy.request_lines() if sf.MODEL_HOST in l]
        self.assertEqual(to_host, ["CONNECT huggingface.co:443 HTTP/1.1"])
        requests = self.host.server.all_requests()
        self.assertEqual([r["path"] for r in requests], ["/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"])
        self.assertEqual(requests[0]["headers"]["host"], "huggingface.co")
        self.assertEqual([self.row_end(m) for m in ROWS], ["check"] + ["get"] * 5)

        # A new visit lists the folder afresh and keeps the choice.
        sf.open_tab(self.s, "Dashboard")
        sf.open_tab(self.s, "Settings")
        vd.wait_for(lambda: self.row_end("tiny") == "check", 30, "the check mark after a new visit")
        self.assertEqual(self.selected(), ["tiny"])

    def test_4_a_failed_download_offers_get_again_and_changes_nothing(self):
        cases = [
            ("small", "ggml-small.bin", dict(status=404, body=b"Entry not found")),
            # The transfer breaks off part of the way.
            ("medium", "ggml-medium.bin", dict(body=sf.pattern_bytes(200000), close_after=50000)),
        ]
        for model_id, file, route in cases:
            with self.subTest(model_id):
                before = (self.model_name(), self.models())
                path = self.host.serve_model(file, **route)
                self.click_get(model_id)
                self.assertTrue(self.host.server.wait_for_request(path, 20), "no request for " + file)
                vd.wait_for(lambda: self.row_end(model_id) == "get", 20, "Get to come back")
                self.assertEqual(self.model_name(), before[0])
                self.assertNotIn(file, self.models())
                self.assertEqual([r for r in self.models() if r.endswith(".bin")],
                                 [r for r in before[1] if r.endswith(".bin")])
                # A row without its file cannot be chosen.
                self.s.find("[data-testid=model-%s] button[disabled]" % model_id).click()
                self.assertEqual(self.model_name(), before[0])
        self.s.screenshot("settings-after-failures")


if __name__ == "__main__":
    unittest.main(verbosity=2)
