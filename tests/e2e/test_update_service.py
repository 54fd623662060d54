"""The updater service of the real program, called from a page of its own: the check against the
(loopback) update server, download and install over the installed program, restart into the new
program, and packages that must not be installed."""
import os
import shutil
import tempfile
import unittest

import account_fixtures as af
import vzdesktop as vd


class UpdaterService(unittest.TestCase):
    def setUp(self):
        self.old = af.program_version()
        self.new = af.newer_version(self.old)
        self.work = tempfile.mkdtemp(prefix="vz-e2e-updater-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.server = af.UpdateServer()
        self.addCleanup(self.server.close)
        self.key = af.SigningKey(os.path.join(self.work, "keys"))
        self.package = af.program_reporting(self.new, os.path.join(self.work, "served"))

    def start(self, name):
        """The installed copy, running, and a page of ours without the interface."""
        return af.start_installed(self, name, self.server.env(self.key))

    def install(self, session, rid):
        """download_and_install of that handle: (the answer, the progress messages)."""
        channel = session.new_channel()
        answer = session.invoke_raw("plugin:updater|download_and_install",
                                    {"rid": rid, "onEvent": {"__vzChannel": channel}})
        return answer, session.channel_messages(channel)

    def test_check_offers_only_a_newer_release(self):
        signature = self.key.sign(self.package, self.new)
        d, _, s, _ = self.start("updater-check")
        major, minor, patch = self.old.split(".")
        older = "%s.%s.%d" % (major, minor, int(patch) - 1) if int(patch) else "0.0.0"
        for version, offered in ((self.old, False), (older, False), (self.old + "-rc.1", False),
                                 (self.old + "+build.2", False), (self.new, True)):
            self.server.offer(self.old, version, self.package, signature)
            answer = s.invoke("plugin:updater|check", {})
            if not offered:
                self.assertIsNone(answer, version)
                continue
            self.assertEqual({k: answer[k] for k in ("currentVersion", "version", "date", "body")},
                             {"currentVersion": self.old, "version": self.new, "date": "2025-06-01T12:00:00Z",
                              "body": "A test release"})
            self.assertIsInstance(answer["rid"], int)
        self.server.no_update(self.old)
        self.assertIsNone(s.invoke("plugin:updater|check", {}))
        # Every check asked with the program's own target, processor and version.
        paths = [p for p in self.server.https.all_requests() if p["path"].startswith("/api/")]
        self.assertEqual({p["path"] for p in paths}, {af.UpdateServer.manifest_path(self.old)})

    def test_a_good_package_replaces_the_program_and_restart_starts_it(self):
        self.server.offer(self.old, self.new, self.package, self.key.sign(self.package, self.new))
        self.server.no_update(self.new)
        d, installed, s, pid = self.start("updater-install")
        self.assertEqual(s.invoke("plugin:app|version"), self.old)
        handle = s.invoke("plugin:updater|check", {})
        answer, messages = self.install(s, handle["rid"])
        self.assertEqual(answer, {"ok": None})
        self.assertEqual(installed.digest(), af.digest(self.package))
        self.assertEqual(installed.folder_names(), ["vezirivivur"])
        self.assertEqual(os.stat(installed.path).st_mode & 0o7777, 0o755)
        self.assertEqual(messages[0], {"event": "Started", "data": {"contentLength": None}})
        self.assertEqual(messages[-1], {"event": "Finished"})
        self.assertEqual(sum(m["data"]["chunkLength"] for m in messages[1:-1]), os.path.getsize(self.package))

        s.execute("setTimeout(() => fetch('vzipc://localhost/plugin%3Aprocess%7Crestart', "
                  "{method: 'POST', body: '{}'}), 200);")
        vd.wait_for(lambda: os.readlink("/proc/%d/exe" % pid) == installed.path, 30, "the new program to run")
        s = af.attach(d, "new")
        s.blank_page()
        self.assertEqual(s.invoke("plugin:app|version"), self.new)
        self.assertIsNone(s.invoke("plugin:updater|check", {}))
        self.assertEqual(d.program_pids(), [pid])

    def test_a_package_that_does_not_verify_leaves_the_program_in_place(self):
        other_key = af.SigningKey(os.path.join(self.work, "other-keys"), "other")
        size = os.path.getsize(self.package)
        with open(self.package, "rb") as f:
            tampered = bytearray(f.read())
        tampered[size // 2] ^= 0x01  # one bit in the middle of the program
        tampered_file = os.path.join(self.work, "tampered")
        with open(tampered_file, "wb") as f:
            f.write(tampered)
        good = self.key.sign(self.package, self.new)
        cases = [
            ("bad signature", tampered_file, good, {},
             "update signature rejected: the signature does not match the package"),
            ("wrong key id", self.package, other_key.sign(self.package, self.new), {},
             "update signature rejected: signed with key %s, not with the update key %s"
             % (other_key.key_id, self.key.key_id)),
            ("truncated package", self.package, good, {"close_after": size // 3},
             "update download failed: "),
        ]
        d, installed, s, pid = self.start("updater-refused")
        for name, package, signature, route, error in cases:
            self.server.offer(self.old, self.new, package, signature, **route)
            handle = s.invoke("plugin:updater|check", {})
            answer, messages = self.install(s, handle["rid"])
            self.assertIn("err", answer, name)
            self.assertTrue(answer["err"].startswith(error), "%s: %s" % (name, answer["err"]))
            self.assertEqual(installed.digest(), installed.original, name)
            self.assertEqual(installed.folder_names(), ["vezirivivur"], name)
            self.assertEqual(os.readlink("/proc/%d/exe" % pid), installed.path, name)
            if name == "truncated package":
                self.assertNotIn({"event": "Finished"}, messages)
        # Still the old program, running and answering.
        self.assertEqual(d.program_pids(), [pid])
        self.assertEqual(s.invoke("plugin:app|version"), self.old)

    def test_a_restart_that_cannot_start_the_program_leaves_this_one_the_running_instance(self):
        d, installed, s, pid = self.start("updater-restart-fails")
        os.chmod(installed.path, 0o644)  # what is installed there can no longer be started
        answer = s.invoke_raw("plugin:process|restart")
        self.assertEqual(answer, {"err": "restart failed: Permission denied (os error 13)", "status": answer.get("status")})
        self.assertEqual(d.program_pids(), [pid])
        # A later launch (once the file can be started again) still hands over to it and ends.
        os.chmod(installed.path, 0o755)
        later = d.launch(["vezirivivur://auth?token=t&state=s"])
        out, err = later.communicate(timeout=30)
        self.assertEqual(later.returncode, 0, (out + err).decode(errors="replace"))
        self.assertEqual(d.program_pids(), [pid])
        self.assertEqual(s.invoke("plugin:app|version"), self.old)


if __name__ == "__main__":
    unittest.main(verbosity=2)
