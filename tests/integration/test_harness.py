"""The harness protocol: answers by id, unknown names, end of input."""
import json
import os
import shutil
import subprocess
import tempfile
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

    def test_bad_option_is_refused(self):
        p = subprocess.run([harness_path(), "--bogus"], input=b"", capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
