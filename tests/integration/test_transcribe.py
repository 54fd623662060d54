"""transcribe_samples through the harness on real whisper.cpp with generated model files."""
import math
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Harness

CMD = "transcribe_samples"
# Tokens the fixed-phrase model decodes to for any audio: words with a leading space, a
# truncated UTF-8 sequence and a trailing blank.
PHRASE = " Hello| world|\\xe2\\x82| again| "
EXPECTED = "Hello world\ufffd again"
# Two segments, each beginning with a space: " Hello world" up to 200 ms, then " again" and a
# truncated sequence up to 1 s, where one second of audio ends.
SEGMENTS = "<0>| Hello| world|<10>|<10>| again|\\xe2\\x82|<50>"
LOAD_LINE = "whisper_init_from_file_with_params_no_state: loading model from '%s'"


def generator():
    path = os.path.join(os.environ["VZ_BUILD_DIR"], "tests", "tools", "ggml-model-gen", "ggml-model-gen")
    if not os.path.exists(path):
        raise RuntimeError("ggml-model-gen is not built: " + path)
    return path


def speech_like(seconds=1.0, rate=16000):
    """A tone with a slow swell, rounded to four decimals as a recording would be sent."""
    n = int(seconds * rate)
    return [round(0.3 * math.sin(2 * math.pi * 220 * i / rate) * math.sin(math.pi * i / n), 4) for i in range(n)]


class TranscribeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vz-transcribe-")
        cls.phrase = os.path.join(cls.dir, "ggml-phrase.bin")
        cls.random = os.path.join(cls.dir, "ggml-random.bin")
        subprocess.run([generator(), "--out", cls.phrase, "--phrase", PHRASE, "--seed", "7"], check=True)
        subprocess.run([generator(), "--out", cls.random, "--seed", "11"], check=True)
        cls.segments = os.path.join(cls.dir, "ggml-segments.bin")
        subprocess.run([generator(), "--out", cls.segments, "--phrase", SEGMENTS, "--seed", "5"], check=True)
        cls.copy = os.path.join(cls.dir, "ggml-copy.bin")
        shutil.copyfile(cls.phrase, cls.copy)
        cls.not_model = os.path.join(cls.dir, "notes.bin")
        with open(cls.not_model, "w") as f:
            f.write("this is not a model\n")
        cls.truncated = os.path.join(cls.dir, "truncated.bin")
        with open(cls.phrase, "rb") as src, open(cls.truncated, "wb") as dst:
            dst.write(src.read(os.path.getsize(cls.phrase) // 2))
        cls.samples = speech_like()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def loads(self, h, path):
        return h.stderr_text().count(LOAD_LINE % path)

    def transcribe(self, h, path, samples=None, **extra):
        args = {"samples": self.samples if samples is None else samples, "modelPath": path}
        args.update(extra)
        return h.call(CMD, args, timeout=1800)

    def test_no_samples_answer_empty_without_loading(self):
        with Harness() as h:
            self.assertEqual(h.call(CMD, {"samples": [], "modelPath": "/no/such/dir/model.bin"}), ("ok", ""))
            self.assertEqual(h.call(CMD, {"samples": [], "modelPath": "/no/such/dir/model.bin", "language": "de"}),
                             ("ok", ""))
            self.assertEqual(h.close(), 0)
            self.assertNotIn("loading model from", h.stderr_text())

    def test_fixed_phrase_text_rules(self):
        with Harness() as h:
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))
            # The answer does not depend on the audio, nor on an explicit default language.
            self.assertEqual(self.transcribe(h, self.phrase, samples=[0.0] * 16000, language="en"), ("ok", EXPECTED))
            self.assertEqual(self.transcribe(h, self.phrase, language=None), ("ok", EXPECTED))

    def test_segments_are_joined_with_nothing_between(self):
        with Harness() as h:
            self.assertEqual(self.transcribe(h, self.segments, samples=speech_like(1.0)),
                             ("ok", "Hello world again\ufffd"))

    def test_random_model_decodes_to_trimmed_text(self):
        with Harness() as h:
            kind, text = self.transcribe(h, self.random)
            self.assertEqual(kind, "ok", text)
            self.assertEqual(text, text.strip())
            self.assertEqual(self.loads(h, self.random), 1)

    def test_cache_loads_once_per_path(self):
        rel = os.path.relpath(self.phrase)
        dotted = "./" + rel
        with Harness() as h:
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))
            self.assertEqual(self.loads(h, self.phrase), 1)

            # A failing path leaves the first model cached.
            self.assertEqual(self.transcribe(h, os.path.join(self.dir, "missing.bin")),
                             ("err", "load model: Failed to create a new whisper context."))
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))
            self.assertEqual(self.loads(h, self.phrase), 1)

            # The same file written other ways is another entry, which replaces the first.
            self.assertEqual(self.transcribe(h, rel), ("ok", EXPECTED))
            self.assertEqual(self.transcribe(h, dotted), ("ok", EXPECTED))
            self.assertEqual(self.transcribe(h, dotted), ("ok", EXPECTED))
            self.assertEqual((self.loads(h, rel), self.loads(h, dotted)), (1, 1))
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))
            self.assertEqual(self.loads(h, self.phrase), 2)

    def test_load_failures(self):
        fail = "load model: Failed to create a new whisper context."
        nul = "load model: A null byte was detected in a user-provided string. Index: 5"
        cases = [
            (os.path.join(self.dir, "missing.bin"), fail),
            (self.not_model, fail),
            (self.truncated, fail),
            (self.dir, "load model: the model path is not a regular file"),
            ("/tmp/\u0000" + self.phrase, nul),
            ("abcde\u0000", nul),
        ]
        with Harness() as h:
            for path, want in cases:
                with self.subTest(path=path):
                    self.assertEqual(self.transcribe(h, path), ("err", want))
            # None of them left anything behind that a good model trips over.
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))

    def test_argument_errors(self):
        pre = "invalid args `%s` for command `transcribe_samples`: "
        cases = [
            ('{"modelPath": "m.bin"}', pre % "samples" + "command transcribe_samples missing required key samples"),
            ('{"samples": "abc", "modelPath": "m.bin"}', pre % "samples" + 'invalid type: string "abc", expected a sequence'),
            ('{"samples": {"a": 1}, "modelPath": "m.bin"}', pre % "samples" + "invalid type: map, expected a sequence"),
            ('{"samples": [0.5, "a"], "modelPath": "m.bin"}', pre % "samples" + 'invalid type: string "a", expected f32'),
            ('{"samples": [0.5, null], "modelPath": "m.bin"}', pre % "samples" + "invalid type: null, expected f32"),
            ('{"samples": [0.5]}', pre % "modelPath" + "command transcribe_samples missing required key modelPath"),
            ('{"samples": [0.5], "modelPath": 3}', pre % "modelPath" + "invalid type: integer `3`, expected a string"),
            ('{"samples": [0.5], "modelPath": "m.bin", "language": 1.5}',
             pre % "language" + "invalid type: floating point `1.5`, expected a string"),
            # samples is decoded first, even when the others are wrong too.
            ('{"samples": [true], "modelPath": 3}', pre % "samples" + "invalid type: boolean `true`, expected f32"),
        ]
        with Harness() as h:
            for raw, want in cases:
                with self.subTest(args=raw):
                    self.assertEqual(h.call(CMD, raw_args=raw), ("err", want))
            self.assertNotIn("loading model from", h.stderr_text())

    def test_language_with_nul_byte_answers_an_error(self):
        with Harness() as h:
            kind, text = self.transcribe(h, self.phrase, language="e\u0000n")
            self.assertEqual(kind, "err")
            self.assertIn("Index: 1", text)
            # The process is still there and the model still cached.
            self.assertEqual(self.transcribe(h, self.phrase), ("ok", EXPECTED))
            self.assertEqual(self.loads(h, self.phrase), 1)
            self.assertEqual(h.close(), 0)

    def test_concurrent_calls_share_one_load(self):
        with Harness() as h:
            # All sent before the first load can finish: one loads, the others wait and reuse it.
            rids = [h.send(CMD, {"samples": self.samples, "modelPath": self.copy}) for _ in range(4)]
            for rid in rids:
                self.assertEqual(h.answer(rid, 120).get("ok"), EXPECTED)
            self.assertEqual(self.loads(h, self.copy), 1)

            # Calls on the loaded model decode side by side; a call on another path loads it.
            rids = [h.send(CMD, {"samples": self.samples, "modelPath": self.copy}) for _ in range(3)]
            rids.append(h.send(CMD, {"samples": self.samples, "modelPath": self.random}))
            rids += [h.send(CMD, {"samples": self.samples, "modelPath": self.copy}) for _ in range(2)]
            answers = [h.answer(rid, 120) for rid in rids]
            for i, a in enumerate(answers):
                self.assertIn("ok", a, a)
                if i != 3:
                    self.assertEqual(a["ok"], EXPECTED)
            self.assertEqual(h.close(), 0)


if __name__ == "__main__":
    unittest.main()
