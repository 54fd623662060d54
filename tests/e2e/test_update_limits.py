"""The real program's updater against update servers that misbehave: an older signed release
offered as a newer one, a package without end, servers that go silent, a slow but steady
download; and the progress messages that reach the page."""
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

import account_fixtures as af

# Short limits through the test build's hooks, so that no test waits the build's own.
LIMIT_MS = 1500
IDLE_TEXT = "timed out: nothing received for 1.5 s"
CONNECT_TEXT = "timed out: no connection within 1.5 s"
# Far below the program's own size, so that a package without end is refused soon.
PACKAGE_LIMIT = 8 << 20


class SilentListener:
    """A loopback port whose connections the kernel takes but nobody reads or answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class UpdaterLimits(unittest.TestCase):
    def setUp(self):
        self.old = af.program_version()
        self.new = af.newer_version(self.old)
        self.work = tempfile.mkdtemp(prefix="vz-e2e-update-limits-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.server = af.UpdateServer()
        self.addCleanup(self.server.close)
        self.key = af.SigningKey(os.path.join(self.work, "keys"))
        self.package = af.program_reporting(self.new, os.path.join(self.work, "served"))

    def start(self, name, **env):
        """The installed copy, running with the short limits, and a page of ours."""
        full = self.server.env(self.key)
        full.update({"VZ_TEST_HTTP_CONNECT_LIMIT_MS": str(LIMIT_MS), "VZ_TEST_HTTP_IDLE_LIMIT_MS": str(LIMIT_MS)})
        full.update(env)
        return af.start_installed(self, name, full)

    def install(self, session, rid):
        """download_and_install of that handle: (the answer, the progress messages, seconds taken)."""
        channel = session.new_channel()
        start = time.monotonic()
        answer = session.invoke_raw("plugin:updater|download_and_install",
                                    {"rid": rid, "onEvent": {"__vzChannel": channel}})
        return answer, session.channel_messages(channel) or [], time.monotonic() - start

    def never(self):
        event = threading.Event()
        self.addCleanup(event.set)
        return event

    def assert_unchanged(self, d, installed, s, pid, what):
        self.assertEqual(installed.digest(), installed.original, what)
        self.assertEqual(installed.folder_names(), ["vezirivivur"], what)
        self.assertEqual(os.readlink("/proc/%d/exe" % pid), installed.path, what)
        self.assertEqual(d.program_pids(), [pid], what)
        self.assertEqual(s.invoke("plugin:app|version"), self.old, what)

    def test_an_older_signed_release_offered_as_newer_is_not_installed(self):
        major, minor, patch = (int(p) for p in self.old.split("."))
        older = "%d.%d.%d" % (major, minor, patch - 1) if patch else "%d.%d.9" % (major, minor - 1)
        old_release = af.program_reporting(older, os.path.join(self.work, "older"))
        d, installed, s, pid = self.start("update-replay")
        cases = [
            ("the older release, replayed", old_release, self.key.sign(old_release, older), older),
            ("this very release, replayed", installed.path, self.key.sign(installed.path, self.old), self.old),
            ("signed without a version", self.package, self.key.sign(self.package, self.new, comment="timestamp:1"),
             None),
        ]
        for what, package, signature, signed_version in cases:
            path = self.server.offer(self.old, self.new, package, signature)
            handle = s.invoke("plugin:updater|check", {})
            self.assertEqual(handle["version"], self.new, what)
            answer, messages, _ = self.install(s, handle["rid"])
            signed = "vezirivivur " + signed_version if signed_version else "timestamp:1"
            self.assertEqual(answer.get("err"), 'update signature rejected: signed as "%s", offered as "vezirivivur %s"'
                             % (signed, self.new), what)
            self.assertEqual(messages, [], what)
            self.assertEqual(self.server.requested(path), [], what + ": the package was fetched")
            self.assert_unchanged(d, installed, s, pid, what)

    def test_a_package_without_end_stops_at_the_limit(self):
        path = self.server.offer(self.old, self.new, self.package, self.key.sign(self.package, self.new), endless=True)
        d, installed, s, pid = self.start("update-endless", VZ_TEST_UPDATE_MAX_PACKAGE_BYTES=str(PACKAGE_LIMIT))
        handle = s.invoke("plugin:updater|check", {})
        answer, messages, seconds = self.install(s, handle["rid"])
        self.assertEqual(answer.get("err"), "update download failed: the package is larger than %d bytes" % PACKAGE_LIMIT)
        self.assertEqual(len(self.server.requested(path)), 1)
        self.assert_unchanged(d, installed, s, pid, "endless package")
        self.assertEqual(messages[0], {"event": "Started", "data": {"contentLength": None}})
        self.assertNotIn({"event": "Finished"}, messages)
        progress = [m for m in messages if m["event"] == "Progress"]
        self.assertLessEqual(sum(m["data"]["chunkLength"] for m in progress), PACKAGE_LIMIT)
        self.assertLessEqual(len(progress), 20 * seconds + 1, "%d messages in %.2f s" % (len(progress), seconds))
        # The server stops sending once the program has let go.
        sent = None
        for _ in range(200):
            now = self.server.https.endless_sent
            if now == sent:
                break
            sent = now
            time.sleep(0.05)
        self.assertEqual(self.server.https.endless_sent, sent, "the server is still sending")

    def test_a_steady_download_reports_progress_at_a_bounded_rate(self):
        # The package in 64 KiB pieces with a pause after each: it arrives over a while.
        path = self.server.offer(self.old, self.new, self.package, self.key.sign(self.package, self.new),
                                 pace=0.005, piece=65536)
        d, installed, s, pid = self.start("update-progress")
        handle = s.invoke("plugin:updater|check", {})
        answer, messages, seconds = self.install(s, handle["rid"])
        self.assertEqual(answer, {"ok": None})
        self.assertEqual(installed.digest(), af.digest(self.package))
        self.assertEqual(messages[0], {"event": "Started", "data": {"contentLength": None}})
        self.assertEqual(messages[-1], {"event": "Finished"})
        progress = messages[1:-1]
        self.assertTrue(all(m["event"] == "Progress" for m in progress), progress)
        self.assertEqual(sum(m["data"]["chunkLength"] for m in progress), os.path.getsize(self.package))
        pieces = -(-os.path.getsize(self.package) // 65536)
        self.assertLessEqual(len(progress), 20 * seconds + 1, "%d messages in %.2f s" % (len(progress), seconds))
        self.assertLess(len(progress), pieces, "one message for every piece")
        self.assertGreaterEqual(len(progress), 2, "progress only at the end, in %.2f s" % seconds)
        self.assertEqual(len(self.server.requested(path)), 1)

    def test_a_slow_but_moving_download_is_not_cut_off(self):
        # Pauses of an eighth of the idle limit, for longer in all than the limit.
        idle_ms = 4000
        piece = -(-os.path.getsize(self.package) // 12)
        self.server.offer(self.old, self.new, self.package, self.key.sign(self.package, self.new),
                          pace=idle_ms / 8000, piece=piece)
        d, installed, s, pid = self.start("update-slow", VZ_TEST_HTTP_IDLE_LIMIT_MS=str(idle_ms))
        handle = s.invoke("plugin:updater|check", {})
        answer, _, seconds = self.install(s, handle["rid"])
        self.assertEqual(answer, {"ok": None})
        self.assertEqual(installed.digest(), af.digest(self.package))
        self.assertGreater(seconds, idle_ms / 1000, "the transfer was not slower than the limit")

    def test_a_server_gone_silent_times_out_and_leaves_the_program_in_place(self):
        never = self.never()
        d, installed, s, pid = self.start("update-silent")
        # The check: connected, and the answer never comes.
        self.server.https.route(af.UpdateServer.manifest_path(self.old), status=204, body=b"", hold=(never, 600))
        answer = s.invoke_raw("plugin:updater|check", {})
        self.assertEqual(answer.get("err"), "update check failed: " + IDLE_TEXT)
        # The package: half of it, then nothing.
        size = os.path.getsize(self.package)
        self.server.offer(self.old, self.new, self.package, self.key.sign(self.package, self.new),
                          gate=(size // 2, never, 600))
        handle = s.invoke("plugin:updater|check", {})
        answer, messages, _ = self.install(s, handle["rid"])
        self.assertEqual(answer.get("err"), "update download failed: " + IDLE_TEXT)
        self.assertNotIn({"event": "Finished"}, messages)
        self.assert_unchanged(d, installed, s, pid, "package gone silent")
        # The worker was given back: the next check is answered as usual.
        self.server.no_update(self.old)
        self.assertIsNone(s.invoke("plugin:updater|check", {}))

    def test_an_update_server_that_takes_the_connection_and_never_answers_times_out(self):
        silent = SilentListener()
        self.addCleanup(silent.close)
        d, installed, s, pid = self.start("update-no-handshake",
                                          VZ_TEST_UPDATE_ORIGIN="https://127.0.0.1:%d" % silent.port)
        answer = s.invoke_raw("plugin:updater|check", {})
        self.assertEqual(answer.get("err"), "update check failed: " + CONNECT_TEXT)
        self.assert_unchanged(d, installed, s, pid, "no handshake")


if __name__ == "__main__":
    unittest.main(verbosity=2)
