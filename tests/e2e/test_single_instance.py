"""One program per user: a second launch hands over and ends; restart starts the installed
program afresh as the first instance."""
import os
import shutil
import socket
import stat
import time
import unittest

import vzdesktop as vd


def sock_path(desktop):
    return os.path.join(desktop.runtime_dir, vd.identifier() + ".sock")


def listening(path):
    """Whether a program listens on the socket (an empty connection is ignored by it)."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            c.connect(path)
        return True
    except OSError:
        return False


def second_launch(desktop, args=("vezirivivur://auth?token=t&state=s",), **kw):
    p = desktop.launch(args, **kw)
    out, err = p.communicate(timeout=30)
    return p.returncode, err.decode(errors="replace")


class SecondLaunch(unittest.TestCase):
    def test_a_second_launch_brings_the_hidden_main_window_back_and_ends(self):
        with vd.Desktop("second-launch") as d:
            s = d.open(name="first")
            s.wait_loaded()
            [first] = d.program_pids()
            s.invoke("plugin:window|hide", {"label": "main"})
            vd.wait_for(lambda: not s.invoke("plugin:window|is_visible", {"label": "main"}), 30, "main to hide")
            self.assertFalse(s.invoke("plugin:window|is_focused", {"label": "main"}))

            code, err = second_launch(d)
            self.assertEqual(code, 0, err)
            vd.wait_for(lambda: s.invoke("plugin:window|is_visible", {"label": "main"}), 30, "main to be shown")
            vd.wait_for(lambda: s.invoke("plugin:window|is_focused", {"label": "main"}), 30, "main to be focused")
            self.assertEqual(d.program_pids(), [first])
            d.x_window("main")
            d.screen("back")

            # Visible already: it stays, and keeps the focus; again the later launch ends with 0.
            code, err = second_launch(d, args=())
            self.assertEqual(code, 0, err)
            time.sleep(0.5)
            self.assertTrue(s.invoke("plugin:window|is_visible", {"label": "main"}))
            self.assertTrue(s.invoke("plugin:window|is_focused", {"label": "main"}))
            self.assertEqual(d.program_pids(), [first])

    def test_a_socket_left_behind_does_not_stop_a_start(self):
        with vd.Desktop("stale-socket") as d:
            leftover = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            leftover.bind(sock_path(d))
            leftover.close()  # the file stays; nobody listens on it
            self.assertTrue(stat.S_ISSOCK(os.lstat(sock_path(d)).st_mode))
            s = d.open(name="after-crash")
            s.wait_loaded()
            self.assertEqual(s.execute("return window.__VZ_LABEL__;"), "main")
            code, err = second_launch(d)
            self.assertEqual(code, 0, err)

    def test_a_first_instance_that_was_killed_leaves_nothing_in_the_way(self):
        with vd.Desktop("killed-first", driver=False) as d:
            first = d.launch()
            vd.wait_for(lambda: listening(sock_path(d)), 20, "the first instance to listen")
            first.kill()
            first.wait()
            self.assertTrue(os.path.exists(sock_path(d)))
            self.assertFalse(listening(sock_path(d)))
            again = d.launch()
            vd.wait_for(lambda: again.poll() is None and listening(sock_path(d)), 20, "a new first instance")
            code, err = second_launch(d)
            self.assertEqual(code, 0, err)
            self.assertIsNone(again.poll())

    def test_a_runtime_folder_others_can_write_is_refused(self):
        with vd.Desktop("open-runtime", driver=False) as d:
            os.chmod(d.runtime_dir, 0o777)
            p = d.launch()
            _, err = p.communicate(timeout=30)
            self.assertEqual(p.returncode, -6, err)  # abort
            self.assertEqual(err.decode().splitlines()[-1],
                             "error while running VeziriVivur: single instance: the folder %s can be written "
                             "by other users" % d.runtime_dir)


class Restart(unittest.TestCase):
    def test_restart_starts_the_program_at_its_installed_path_as_the_first_instance(self):
        with vd.Desktop("restart") as d:
            # An installed copy, which an update replaces while the program runs.
            installed = os.path.join(d.root, "bin", "vezirivivur")
            os.makedirs(os.path.dirname(installed))
            shutil.copy2(vd.program_path(), installed)
            os.environ["VZ_PROGRAM"], program = installed, vd.program_path()
            try:
                s = d.open(args=["--from-test", "vezirivivur://x"], name="before")
                s.wait_loaded()
                [pid] = d.program_pids()
                self.assertEqual(os.readlink("/proc/%d/exe" % pid), installed)
                update = installed + ".new"
                shutil.copy2(program, update)
                os.rename(update, installed)
                self.assertTrue(os.readlink("/proc/%d/exe" % pid).endswith(" (deleted)"))
                new_inode = os.stat(installed).st_ino

                # It does not answer: the process starts over (a moment after this script has returned).
                s.execute("setTimeout(() => fetch('vzipc://localhost/plugin%3Aprocess%7Crestart', "
                          "{method: 'POST', body: '{}'}), 300);")
                vd.wait_for(lambda: os.readlink("/proc/%d/exe" % pid) == installed, 20,
                            "the process to run the new program")
                self.assertEqual(os.stat("/proc/%d/exe" % pid).st_ino, new_inode)
                # The same arguments (read once the new program has set them up: its path shows first).
                def args():
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        return f.read().split(b"\0")[1:-1]
                vd.wait_for(lambda: args() == [b"--from-test", b"vezirivivur://x"], 30,
                            "the restarted program's arguments (they are %r)" % (args(),))
                vd.wait_for(lambda: listening(sock_path(d)), 20, "the restarted program to listen")
                code, err = second_launch(d)
                self.assertEqual(code, 0, err)
                self.assertEqual(d.program_pids(), [pid])
            finally:
                os.environ["VZ_PROGRAM"] = program


if __name__ == "__main__":
    unittest.main(verbosity=2)
