"""Later starts against a running program that others keep busy: connections that send nothing
do not keep a real second launch from handing over, and a launch that cannot hand over at all
ends with a message and status 1, not an abort."""
import os
import signal
import socket
import unittest

import vzdesktop as vd
from test_single_instance import listening, second_launch, sock_path

FAILURE = "VeziriVivur is already running but did not take this start over: "


class SilentPeers(unittest.TestCase):
    def test_silent_connections_do_not_keep_a_second_launch_from_handing_over(self):
        with vd.Desktop("silent-peers") as d:
            s = d.open(name="first")
            s.wait_loaded()
            [first] = d.program_pids()
            s.invoke("plugin:window|hide", {"label": "main"})
            vd.wait_for(lambda: not s.invoke("plugin:window|is_visible", {"label": "main"}), 10, "main to hide")

            silent = []
            try:
                for _ in range(3):
                    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    c.connect(sock_path(d))
                    silent.append(c)
                code, err = second_launch(d)
                self.assertEqual(code, 0, err)
                vd.wait_for(lambda: s.invoke("plugin:window|is_visible", {"label": "main"}), 10, "main to be shown")
                self.assertEqual(d.program_pids(), [first])
                # Still silent, still connected: a second later launch gets through as well.
                code, err = second_launch(d, args=())
                self.assertEqual(code, 0, err)
            finally:
                for c in silent:
                    c.close()
            self.assertEqual(d.program_pids(), [first])
            self.assertTrue(listening(sock_path(d)))

    def test_a_launch_the_running_program_never_answers_ends_with_status_1(self):
        with vd.Desktop("unanswered-launch", driver=False) as d:
            first = d.launch()
            vd.wait_for(lambda: listening(sock_path(d)), 20, "the first instance to listen")
            # Stopped, it holds its lock and its socket but answers nobody.
            os.kill(first.pid, signal.SIGSTOP)
            try:
                p = d.launch(("vezirivivur://x",))
                _, err = p.communicate(timeout=120)
            finally:
                os.kill(first.pid, signal.SIGCONT)
            text = err.decode(errors="replace")
            self.assertEqual(p.returncode, 1, text)
            self.assertEqual(text.splitlines()[-1],
                             FAILURE + "single instance: the running instance did not take the arguments over "
                             + sock_path(d))
            self.assertNotIn("error while running VeziriVivur", text)
            # The first goes on, and takes the next launch over.
            self.assertIsNone(first.poll())
            code, err = second_launch(d)
            self.assertEqual(code, 0, err)
            self.assertIsNone(first.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
