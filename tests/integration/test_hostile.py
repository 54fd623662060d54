"""Hostile and broken requests through the harness, one table: each request gets exactly one
answer line, valid UTF-8 JSON with the request's own id (or null when the line has none) and
the expected text; the process stays alive through all of them and exits 0 at end of input;
and nothing outside the test's data folder is created or changed. Run against the normal build
(it_hostile) and against a harness built with AddressSanitizer, UndefinedBehaviorSanitizer and
assertions (it_hostile_sanitized), where a memory fault or a failed check ends the process."""
import hashlib
import json
import os
import queue
import shutil
import stat
import struct
import subprocess
import tempfile
import threading
import unittest

from ggml_layout import Model
from harness import harness_path
from https_fixture import HttpsServer, TestCA, pattern_bytes

IDENT = "io.ostrel.voice"
LOAD_FAILED = "load model: Failed to create a new whisper context."
NOT_REGULAR = "load model: the model path is not a regular file"
NOT_ONE_OBJECT = "harness: a request must be one JSON object on one line: "
ID_TEXT = 'harness: the request\'s "id" must be an integer'
STALLED = "transcribe: the recogniser stopped moving forward through the audio"
SANITIZED = os.environ.get("VZ_SANITIZED") == "1"
# A hang detector, not a speed check: the looping model's ten windows take seconds on a quiet
# machine and up to ten minutes on a busy one, where the recogniser's threads wait on each other.
ANSWER_TIMEOUT = 3600 if SANITIZED else 1800


def generator():
    return os.path.join(os.environ["VZ_BUILD_DIR"], "tests", "tools", "ggml-model-gen", "ggml-model-gen")


def no_constants(name):
    raise ValueError("not JSON: " + name)


def unique_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate keys: %r" % keys)
    return dict(pairs)


def parse_answer(raw):
    """The answer line as a dict, or an AssertionError saying why it is not a valid one."""
    text = raw.decode("utf-8")  # strict: invalid UTF-8 raises
    msg = json.loads(text, parse_constant=no_constants, object_pairs_hook=unique_keys)
    if not isinstance(msg, dict) or set(msg) not in ({"id", "ok"}, {"id", "err"}):
        raise AssertionError("not an answer: %r" % text)
    if msg["id"] is not None and type(msg["id"]) is not int:
        raise AssertionError("id is neither an integer nor null: %r" % text)
    return msg


def snapshot(root, skip):
    """Every entry under root except the folder skip: kind, mode, links, mtime, size and content."""
    seen = {}
    for base, dirs, files in os.walk(root):
        if os.path.abspath(base) == os.path.abspath(skip):
            dirs[:] = []
            continue
        dirs[:] = [d for d in dirs if os.path.abspath(os.path.join(base, d)) != os.path.abspath(skip)]
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            entry = (stat.S_IFMT(st.st_mode), st.st_mode, st.st_nlink, st.st_mtime_ns)
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    entry += (st.st_size, hashlib.sha256(f.read()).hexdigest())
            elif stat.S_ISLNK(st.st_mode):
                entry += (os.readlink(path),)
            seen[os.path.relpath(path, root)] = entry
    return seen


class RawHarness:
    """The harness driven line by line: each answer is read as raw bytes."""

    def __init__(self, args, env, cwd):
        self.proc = subprocess.Popen([harness_path(), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=cwd)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        self._err_thread = threading.Thread(target=self._read_err, daemon=True)
        self._err_thread.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line.decode("utf-8", "replace"))

    def ask(self, line):
        """The answer line, or why there is none."""
        try:
            self.proc.stdin.write(line + b"\n")
            self.proc.stdin.flush()
            raw = self.lines.get(timeout=ANSWER_TIMEOUT)
        except BrokenPipeError:
            raw = None
        except queue.Empty:
            return None, "no answer within %d s" % ANSWER_TIMEOUT
        if raw is None:
            try:
                rc = self.proc.wait(30)
            except subprocess.TimeoutExpired:
                rc = "still running"
            self._err_thread.join(10)
            return None, "the harness ended (status %s)" % rc
        return raw, None

    def stderr_tail(self):
        return "".join(self.stderr[-40:])

    def finish(self):
        """Ends input; returns the exit status and whatever else the harness wrote."""
        self.proc.stdin.close()
        rc = self.proc.wait(ANSWER_TIMEOUT)
        rest = []
        while True:
            line = self.lines.get(timeout=10)
            if line is None:
                break
            rest.append(line)
        return rc, rest

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream and not stream.closed:
                try:
                    stream.close()
                except OSError:
                    pass


def request(rid, cmd, args=None, raw_args=None):
    body = raw_args if raw_args is not None else json.dumps(args if args is not None else {})
    return ('{"id": %d, "cmd": %s, "args": %s}' % (rid, json.dumps(cmd), body)).encode()


def samples_text(values):
    return "[" + ",".join(values) + "]"


class HostileRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vz-hostile-")
        cls.data = os.path.join(cls.root, "data")
        cls.models = os.path.join(cls.data, IDENT, "models")
        cls.outside = os.path.join(cls.root, "outside")
        for d in ("data", "outside", "home", "cwd", "tmp", "outside/models"):
            os.makedirs(os.path.join(cls.root, d))
        os.makedirs(cls.models)
        cls.model_dir = os.path.join(cls.outside, "models")

        def gen(name, *args):
            path = os.path.join(cls.model_dir, name)
            subprocess.run([generator(), "--out", path, *args], check=True)
            return path

        cls.good = gen("good.bin", "--seed", "7", "--phrase", " Hello| world")
        # Every window ends on a pair of early timestamps: decoding moves on by 20 ms a window.
        cls.loop = gen("loop.bin", "--seed", "5", "--phrase", "<0>| Hello|<1>|<1>")
        cls.widths = gen("widths.bin", "--seed", "3", "--text-state", "32")
        cls.broken = cls.broken_models()
        cls.victim = os.path.join(cls.outside, "victim.bin")
        with open(cls.victim, "wb") as f:
            f.write(b"a file the harness must not touch")
        cls.fifo = os.path.join(cls.outside, "fifo")
        os.mkfifo(cls.fifo)
        os.symlink(cls.fifo, os.path.join(cls.outside, "fifo-link"))
        os.symlink(cls.good, os.path.join(cls.outside, "good-link.bin"))

        cls.ca = TestCA()
        cls.server = HttpsServer(cls.ca)
        cls.body = pattern_bytes(50_000, seed=21)
        cls.server.route("/model", body=cls.body)

    @classmethod
    def broken_models(cls):
        """Files the recogniser's loader would read out of bounds, abort on, or accept with
        sizes that do not fit together."""
        with open(cls.good, "rb") as f:
            base = f.read()
        out = {}

        def variant(name, change):
            m = Model.parse(base)
            data = change(m)
            path = os.path.join(cls.model_dir, name + ".bin")
            with open(path, "wb") as f:
                f.write(m.to_bytes() if data is None else data)
            out[name] = path

        def header(**fields):
            return lambda m: m.header.update(fields)

        def five_dims(m):
            m.tensors[0].ne += [1, 1, 1]
            m.tensors[0].n_dims = 5

        def duplicate(m):
            m.tensors[5] = m.tensors[6]

        def no_tensors(m):
            m.tensors = []

        def more_tokens(m):
            m.vocab += [b"x"] * (m.header["n_vocab"] + 10 - len(m.vocab))

        def filter_rows(m):
            m.n_mel += 1
            m.filters += b"\0" * (4 * m.n_fft)

        def nan_filter(m):
            m.filters = struct.pack("<f", float("nan")) + m.filters[4:]

        def bad_type(m):
            m.tensors[3].ttype = 99

        def trailing_entry(m):
            m.trailing = struct.pack("<iiii", 1, 4, 0, 1) + b"abcd" + b"\0" * 4

        variant("vocab-too-small", header(n_vocab=50000))
        variant("text-context-4", header(n_text_ctx=4))
        variant("text-context-huge", header(n_text_ctx=1 << 20))
        variant("ftype-4", header(ftype=4))
        variant("ftype-99", header(ftype=99))
        variant("layers-huge", header(n_audio_layer=2 ** 31 - 1))
        variant("heads-do-not-divide", header(n_audio_head=3, n_text_head=3))
        variant("five-dimensions", five_dims)
        variant("name-length-negative", lambda m: m.before_tensors() + m.tensors[0].to_bytes(name_len=-1) +
                b"".join(t.to_bytes() for t in m.tensors[1:]))
        variant("unknown-tensor-type", bad_type)
        variant("duplicate-for-missing", duplicate)
        variant("no-tensors", no_tensors)
        variant("truncated-in-last-tensor", lambda m: m.to_bytes()[:-100])
        variant("truncated-in-header", lambda m: m.to_bytes()[:30])
        variant("truncated-in-vocabulary", lambda m: m.before_tensors()[:-50])
        variant("more-tokens-than-vocabulary", more_tokens)
        variant("token-length-huge", lambda m: m.header_bytes() + struct.pack("<ii", m.n_mel, m.n_fft) +
                m.filters + struct.pack("<iI", 1, 0xFFFFFFF0))
        variant("filters-one-band-more", filter_rows)
        variant("filter-not-finite", nan_filter)
        variant("trailing-tensor-entry", trailing_entry)
        return out

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.ca.cleanup()
        shutil.rmtree(cls.root, ignore_errors=True)

    def cases(self):
        """(line, expected answer without its id, or a check of it, and a preparation)."""
        c = []

        def add(line, want, prepare=None):
            c.append((line, want, prepare))

        def tr(samples, model, **extra):
            args = {"samples": samples, "modelPath": model}
            args.update(extra)
            return lambda rid: request(rid, "transcribe_samples", args)

        def tr_raw(samples_json, model):
            return lambda rid: request(rid, "transcribe_samples",
                                       raw_args='{"samples": %s, "modelPath": %s}' % (samples_json, json.dumps(model)))

        second = [0.01 * ((i * 7) % 13 - 6) for i in range(16000)]
        # Lines that are not one request.
        for raw, where in [(b"not json", "expected a JSON object at byte 0"),
                           (b'{"id": 1, "cmd": "current_level"} {"id": 2, "cmd": "current_level"}',
                            "text after the object at byte 34"),
                           (b'{"id": 1, "cmd": "current_level"}]', "text after the object at byte 33"),
                           (b'{"id": "\xff", "cmd": "current_level"}', "invalid string at byte 8"),
                           (b'{"id": 1, "cmd": "current_\xc0\xafevel"}', "invalid string at byte 26"),
                           (b'{"id": 1, "cmd": "\\ud800"}', "invalid string at byte 24"),
                           (b'{"id": 1, "cmd": "current_level"\x00}', "expected ',' or the end of the object at byte 32"),
                           (b'{"id": 1, "cmd": "current_level", "args": {"a": [' + b"[" * 100000, "unexpected end of the line at byte 100049"),
                           (b'{"id": NaN, "cmd": "current_level"}', "unexpected character at byte 7")]:
            add(lambda rid, raw=raw: raw, {"id": None, "err": NOT_ONE_OBJECT + where})
        for id_text in [b'"7"', b"7.0", b"7e0", b"null", b"[7]", b"true", b"9223372036854775808", b'"\\u00ff"']:
            add(lambda rid, t=id_text: b'{"id": ' + t + b', "cmd": "current_level"}', {"id": None, "err": ID_TEXT})
        add(lambda rid: b'{"cmd": "current_level"}', {"id": None, "err": ID_TEXT})
        add(lambda rid: b'{"id": %d, "cmd": 5}' % rid, {"err": 'harness: expected a JSON object with a string "cmd"'})
        add(lambda rid: b'{"id": %d, "cmd": "current_level", "args": [1]}' % rid,
            {"err": 'harness: the request\'s "args" must be a JSON object'})
        add(lambda rid: b'{"id": %d, "cmd": "current_level", "args": {"deep": %s}}' % (rid, b"[" * 50000 + b"]" * 50000),
            {"ok": 0})
        add(lambda rid: request(rid, "caf\u00e9\u0000"), {"err": "Command caf\u00e9\u0000 not found"})

        # Transcription: the cache first holds a good model; none of what follows may evict or
        # break it.
        add(tr(second, self.good), {"ok": "Hello world"})
        for n in [1, 2, 150, 200, 201]:
            add(tr([0.25] * n, self.good), {"ok": ""})
        add(tr([0.25] * 150, self.good, language="auto"), {"ok": ""})
        add(tr_raw(samples_text(["0.1", "1e400"] + ["0.1"] * 16000), self.good),
            {"err": "transcribe: sample 1 is not a finite number"})
        add(tr_raw(samples_text(["0.1"] * 9000 + ["-1e400"] + ["0.1"] * 7000), self.good),
            {"err": "transcribe: sample 9000 is not a finite number"})
        add(tr_raw(samples_text(["1e39"] + ["0.1"] * 16000), self.good),
            {"err": "transcribe: sample 0 is not a finite number"})
        add(tr_raw(samples_text(["0.1"] * 10 + ["1e20"] + ["0.1"] * 16000), self.good),
            {"err": "transcribe: sample 10 is larger than 1000000 in magnitude"})
        add(tr_raw(samples_text(["-1000001"] + ["0.1"] * 16000), self.good),
            {"err": "transcribe: sample 0 is larger than 1000000 in magnitude"})
        add(tr([1000000.0] + second, self.good), {"ok": "Hello world"})
        add(tr(second, self.widths), {"err": LOAD_FAILED})
        for name, path in sorted(self.broken.items()):
            add(tr(second, path), {"err": LOAD_FAILED})
        for path in [self.fifo, os.path.join(self.outside, "fifo-link"), "/dev/zero", "/dev/null", "/dev/stdin",
                     "/proc/self/fd/0", "/proc/self/fd/1", self.outside]:
            add(tr(second, path), {"err": NOT_REGULAR})
        add(tr(second, os.path.join(self.outside, "good-link.bin")), {"ok": "Hello world"})
        add(tr([0.1] * 160000, self.loop), {"err": STALLED})
        add(tr(second, self.good), {"ok": "Hello world"})

        # Downloads into a models folder holding links and other traps.
        url = self.server.url("/model")

        def dl(name):
            return lambda rid: request(rid, "download_model", {"url": url, "file": name})

        def model(name):
            return os.path.join(self.models, name)

        def link(name, to):
            return lambda: os.symlink(to, model(name))

        def downloaded(name):
            def check(msg):
                self.assertEqual(msg.get("ok"), model(name), msg)
                st = os.lstat(model(name))
                self.assertTrue(stat.S_ISREG(st.st_mode), name)
                with open(model(name), "rb") as f:
                    self.assertEqual(f.read(), self.body, name)
                self.assertFalse(os.path.lexists(model(name[:-4] + ".part")), name)
            return check

        add(dl("through-link.bin"), downloaded("through-link.bin"), link("through-link.part", self.victim))
        add(dl("dangling.bin"), downloaded("dangling.bin"), link("dangling.part", os.path.join(self.outside, "created")))
        add(dl("hard.bin"), downloaded("hard.bin"), lambda: os.link(self.victim, model("hard.part")))
        add(dl("dangling-target.bin"), downloaded("dangling-target.bin"),
            link("dangling-target.bin", os.path.join(self.outside, "target-created")))
        add(dl("escape.bin"), {"err": "the model file is a link that leads outside the models folder"},
            link("escape.bin", self.victim))
        add(dl("../outside.bin"), downloaded("outside.bin"))
        add(dl("inside.bin"), {"ok": model("inside.bin")}, link("inside.bin", "outside.bin"))
        add(dl("x.part"), {"err": "invalid file name: names ending in .part are kept for partial downloads"})
        add(dl("fifo.bin"), {"err": "the partial file in the models folder is not a regular file"},
            lambda: os.mkfifo(model("fifo.part")))
        add(dl("folder.bin"), {"err": "Is a directory (os error 21)"}, lambda: os.mkdir(model("folder.part")))
        return c

    def test_every_hostile_request_gets_one_valid_answer_and_nothing_outside_changes(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data, HOME=os.path.join(self.root, "home"),
                   TMPDIR=os.path.join(self.root, "tmp"))
        for v in ["DISPLAY", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"]:
            env.pop(v, None)
        cases = self.cases()
        before = snapshot(self.root, self.data)
        h = RawHarness(["--allowed-model-host", "localhost", "--extra-root-ca", self.ca.cert], env,
                       os.path.join(self.root, "cwd"))
        try:
            for rid, (line, want, prepare) in enumerate(cases, start=1):
                if prepare:
                    prepare()
                raw_line = line(rid)
                label = raw_line[:160]
                raw, why = h.ask(raw_line)
                self.assertIsNotNone(raw, "%s after %r; stderr:\n%s" % (why, label, h.stderr_tail()))
                self.assertIsNone(h.proc.poll(), "the harness ended after %r; stderr:\n%s" %
                                  (label, h.stderr_tail()))
                msg = parse_answer(raw)
                if callable(want):
                    self.assertEqual(msg["id"], rid)
                    want(msg)
                else:
                    expected = dict(want)
                    expected.setdefault("id", rid)
                    self.assertEqual(msg, expected, label)
            rc, rest = h.finish()
            self.assertEqual(rest, [], "answers nobody asked for")
            self.assertEqual(rc, 0, h.stderr_tail())
        finally:
            h.kill()
        self.assertEqual(snapshot(self.root, self.data), before, "something outside the data folder changed")
        self.assertFalse(os.path.lexists(os.path.join(self.outside, "created")))
        self.assertFalse(os.path.lexists(os.path.join(self.outside, "target-created")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
