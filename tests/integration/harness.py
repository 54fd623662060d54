"""Drives vezirivivur-invoke: JSON lines in, JSON lines out."""
import json
import os
import subprocess
import threading
import queue


def harness_path():
    path = os.environ.get("VZ_INVOKE")
    if not path:
        raise RuntimeError("VZ_INVOKE must name the vezirivivur-invoke binary")
    return path


class Harness:
    """A running harness; send() writes a request, answer() waits for the answer with that id."""

    def __init__(self, env=None, args=(), stderr=subprocess.PIPE):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        self.proc = subprocess.Popen(
            [harness_path(), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=stderr, env=full_env)
        self._answers = {}
        self._cv = threading.Condition()
        self._order = []
        self._stderr_lines = []
        self._next_id = 1
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if stderr == subprocess.PIPE:
            self._err_reader = threading.Thread(target=self._read_err, daemon=True)
            self._err_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._cv:
                self._answers[msg["id"]] = msg
                self._order.append(msg["id"])
                self._cv.notify_all()

    def _read_err(self):
        for line in self.proc.stderr:
            with self._cv:
                self._stderr_lines.append(line.decode("utf-8", "replace"))

    def send(self, cmd, args=None, raw_args=None):
        rid = self._next_id
        self._next_id += 1
        if raw_args is None:
            raw_args = json.dumps(args if args is not None else {})
        line = '{"id": %d, "cmd": %s, "args": %s}\n' % (rid, json.dumps(cmd), raw_args)
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        return rid

    def answer(self, rid, timeout=300):
        with self._cv:
            if not self._cv.wait_for(lambda: rid in self._answers, timeout):
                raise TimeoutError("no answer for request %d" % rid)
            return self._answers[rid]

    def call(self, cmd, args=None, timeout=300, raw_args=None):
        """Sends and waits; returns ("ok", value) or ("err", text)."""
        msg = self.answer(self.send(cmd, args, raw_args=raw_args), timeout)
        return ("ok", msg["ok"]) if "ok" in msg else ("err", msg["err"])

    def answer_order(self):
        with self._cv:
            return list(self._order)

    def stderr_text(self):
        with self._cv:
            return "".join(self._stderr_lines)

    def close(self, timeout=60):
        """Ends input and waits for the harness to exit; returns its exit status."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        rc = self.proc.wait(timeout)
        self._reader.join(5)
        if hasattr(self, "_err_reader"):
            self._err_reader.join(5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()
        return rc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            try:
                self.close(30)
            except Exception:
                self.proc.kill()
                self.proc.wait()
                for stream in (self.proc.stdout, self.proc.stderr):
                    if stream:
                        stream.close()
