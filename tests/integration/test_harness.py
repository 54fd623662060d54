"""The harness protocol: answers by id, unknown names, end of input."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Harness, harness_path


class HarnessProtocol(unittest.TestCase):
    def test_unknown_names_answer_not_found_with_the_exact_name(self):
        with Harness() as h:
            for name in ["nope", "Start_recording", "stop_recording ", ""]:
                self.assertEqual(h.call(name), ("err", "Command %s not found" % name))

    def test_end_of_input_waits_for_every_answer_and_exits_zero(self):
        lines = "".join('{"id": %d, "cmd": "x%d", "args": {}}\n' % (i, i) for i in range(50))
        p = subprocess.run([harness_path()], input=lines.encode(), capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        answers = [json.loads(l) for l in p.stdout.decode().splitlines()]
        self.assertEqual(sorted(a["id"] for a in answers), list(range(50)))
        self.assertTrue(all(a["err"] == "Command x%d not found" % a["id"] for a in answers))

    def test_main_thread_commands_answer_in_request_order(self):
        data = tempfile.mkdtemp(prefix="vz-harness-")
        try:
            with Harness(env={"XDG_DATA_HOME": data}) as h:
                sent = []
                for i in range(200):
                    if i % 3 == 0:
                        sent.append((h.send("current_level"), ("ok", 0)))
                    elif i % 3 == 1:
                        sent.append((h.send("stop_recording"), ("err", "not recording")))
                    else:
                        name = "m%d.bin" % i
                        sent.append((h.send("model_path", {"name": name}), ("ok", name)))
                for rid, want in sent:
                    msg = h.answer(rid)
                    got = ("ok", msg["ok"]) if "ok" in msg else ("err", msg["err"])
                    if want[0] == "ok" and isinstance(want[1], str):
                        got = (got[0], os.path.basename(got[1]) if got[0] == "ok" else got[1])
                    self.assertEqual(got, want, rid)
                self.assertEqual(h.answer_order(), [rid for rid, _ in sent])
                self.assertEqual(h.close(), 0)
        finally:
            shutil.rmtree(data, ignore_errors=True)

    def test_malformed_line_gets_an_error_and_the_harness_goes_on(self):
        p = subprocess.run([harness_path()], input=b'not json\n{"id": 2, "cmd": "q"}\n',
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0)
        answers = [json.loads(l) for l in p.stdout.decode().splitlines()]
        self.assertEqual(len(answers), 2)
        self.assertIsNone(answers[0]["id"])
        self.assertIn("err", answers[0])
        self.assertEqual(answers[1], {"id": 2, "err": "Command q not found"})

    def test_a_flood_of_pool_requests_runs_on_a_bounded_number_of_threads_and_loses_none(self):
        data = tempfile.mkdtemp(prefix="vz-harness-")
        kinds = [("transcribe_samples", {"samples": [], "modelPath": "/no/such/model.bin"}, ("ok", "")),
                 ("download_model", {"url": "https://elsewhere.example/m.bin", "file": "m.bin"},
                  ("err", "model download host not allowed")),
                 ("inject_text", {"text": "x"}, None)]
        # Without a display every paste is refused at once, and none reaches a real window.
        env = {"XDG_DATA_HOME": data, "DISPLAY": ""}
        try:
            with Harness(env=env) as h:
                self.assertEqual(h.call("current_level"), ("ok", 0))  # started up
                base = self.threads(h.proc.pid)
                peak = [base]
                sampling = threading.Event()

                def sample():
                    while not sampling.is_set():
                        try:
                            peak[0] = max(peak[0], self.threads(h.proc.pid))
                        except (OSError, RuntimeError):
                            return
                        time.sleep(0.001)

                sampler = threading.Thread(target=sample, daemon=True)
                sampler.start()
                sent = [(h.send(cmd, args), want) for cmd, args, want in (kinds[i % 3] for i in range(10_000))]
                for rid, want in sent:
                    msg = h.answer(rid, 120)
                    got = ("ok", msg["ok"]) if "ok" in msg else ("err", msg["err"])
                    if want is None:
                        self.assertEqual(got[0], "err", msg)
                    else:
                        self.assertEqual(got, want, msg)
                sampling.set()
                sampler.join(5)
                self.assertEqual(len(h.answer_order()), 10_001)
                self.assertEqual(h.close(), 0)
            # The three lanes' workers (two or more, four and sixteen) and some to spare.
            self.assertLessEqual(peak[0] - base, 40, "threads grew with the requests")
        finally:
            shutil.rmtree(data, ignore_errors=True)

    @staticmethod
    def threads(pid):
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        raise RuntimeError("no thread count")

    def test_a_recogniser_abort_writes_to_standard_error_only_and_starts_no_debugger(self):
        # ggml would start gdb from the PATH to print a backtrace onto standard output, among
        # the answers. A stand-in gdb shows whether it is started.
        tools = tempfile.mkdtemp(prefix="vz-gdb-")
        try:
            marker = os.path.join(tools, "started")
            with open(os.path.join(tools, "gdb"), "w") as f:
                f.write("#!/bin/sh\necho debugger output\ntouch '%s'\n" % marker)
            os.chmod(os.path.join(tools, "gdb"), 0o755)
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ.get("PATH", ""))
            env.pop("GGML_NO_BACKTRACE", None)
            p = subprocess.run([harness_path(), "--abort-through-recogniser"], input=b"", capture_output=True,
                               env=env, timeout=60)
            self.assertEqual(p.returncode, -6, p.stderr)
            self.assertEqual(p.stdout, b"")
            self.assertIn(b"vezirivivur-invoke: abort requested", p.stderr)
            self.assertFalse(os.path.exists(marker), "the debugger was started")
        finally:
            shutil.rmtree(tools, ignore_errors=True)

    def test_bad_option_is_refused(self):
        p = subprocess.run([harness_path(), "--bogus"], input=b"", capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
